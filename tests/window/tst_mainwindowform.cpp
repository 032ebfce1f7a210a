/*
 * Builds the designer form on a bare QMainWindow, without any MainWindow logic, and checks its
 * widget tree, initial values and ranges, texts, icons and how the panes keep their sizes on
 * resize. setupUi fills the window and retranslateUi puts the translatable texts back. Each named
 * non-radio button must match a MainWindow slot called on_<name>_clicked(), which is the name form
 * of Qt's connect-by-name convention. main loads the application resources before the tests run,
 * because the icons are read from them.
 */
#include <QtTest>
#include <QtWidgets>

#include <QImageReader>

#include "AppTestEnv.h"
#include "app/AppResources.h"
#include "app/MainWindow.h"
#include "ui_MainWindow.h"

// The form on a plain main window: its tree, settings, texts and the binding
// of every button to a slot of MainWindow.
class TestMainWindowForm : public QObject
{
    Q_OBJECT

private:
    static QList<QAbstractButton*> formButtons(QWidget* window)
    {
        // Radio buttons are left out, and so are unnamed buttons, which could not match a slot
        // name.
        QList<QAbstractButton*> buttons;
        for (QAbstractButton* b : window->findChildren<QAbstractButton*>())
            if (!qobject_cast<QRadioButton*>(b) && !b->objectName().isEmpty())
                buttons << b;
        return buttons;
    }

private slots:
    void initialState()
    {
        QMainWindow window;
        Ui::MainWindow ui;
        ui.setupUi(&window);

        QCOMPARE(window.objectName(), QString("MainWindow"));
        // The size set in the form, before any layout or show.
        QCOMPARE(window.size(), QSize(1210, 697));
        QCOMPARE(window.windowTitle(), QString("Quorvane"));
        QCOMPARE(window.centralWidget(), ui.centralwidget);
        QVERIFY(!window.menuWidget());
        QVERIFY(!window.findChild<QStatusBar*>());

        // The outer splitter holds widget and widget_2; the inner one holds the image view's pane
        // above the thumbnail pane.
        QCOMPARE(ui.splitter_2->widget(0), ui.widget);
        QCOMPARE(ui.splitter_2->widget(1), ui.widget_2);
        QCOMPARE(ui.splitter->widget(0), ui.widget_8);
        QCOMPARE(ui.splitter->widget(1), ui.widget_9);
        QCOMPARE(ui.imgView->parentWidget(), ui.widget_8);
        QCOMPARE(ui.thumbList->parentWidget(), ui.widget_9);

        QCOMPARE(ui.combDevices->count(), 0);
        QCOMPARE(ui.combDevices->currentIndex(), -1);
        QVERIFY(ui.radioColor->isChecked());
        QVERIFY(!ui.radioBW->isChecked() && !ui.radioGray->isChecked());
        QCOMPARE(ui.radioBW->parentWidget(), ui.widget_14);
        QCOMPARE(ui.spinDpi->value(), 300);
        // The range 50 to 1500 is what clamps remembered dpi values in the window tests.
        QCOMPARE(ui.spinDpi->minimum(), 50);
        QCOMPARE(ui.spinDpi->maximum(), 1500);
        QCOMPARE(ui.progressBar->value(), 0);
        QVERIFY(ui.logs->toPlainText().isEmpty());
        // The log pane is not read-only in the form.
        QVERIFY(!ui.logs->isReadOnly());
        QCOMPARE(ui.lbl_imageCount->text(), QString("图像总数:"));
        QCOMPARE(ui.label_7->text(), QString("分  辨  率："));
        QCOMPARE(ui.btnStart->text(), QString("开始扫描"));
        QCOMPARE(ui.btnUpload->text(), QString("开始上传"));
        QVERIFY(ui.btnStart->isEnabled());
    }

    void namedWindowKeepsItsName()
    {
        QMainWindow window;
        // setupUi sets the object name only when the window has none, so "shell" survives while
        // the title is still set.
        window.setObjectName("shell");
        Ui::MainWindow ui;
        ui.setupUi(&window);
        QCOMPARE(window.objectName(), QString("shell"));
        QCOMPARE(window.windowTitle(), QString("Quorvane"));
        QCOMPARE(ui.logs->objectName(), QString("logs"));
    }

    // Every button carries a loadable PNG icon from the resources, a tool
    // tip and its text, and has a window slot of its own name.
    void buttonsHaveIconsTipsAndSlots()
    {
        QMainWindow window;
        Ui::MainWindow ui;
        ui.setupUi(&window);

        const QList<QAbstractButton*> buttons = formButtons(&window);
        QCOMPARE(buttons.size(), 34);
        int toolButtons = 0;
        for (QAbstractButton* b : buttons) {
            const QString name = b->objectName();
            // The slot signature comes from the object name; btnCut, for example, needs
            // on_btnCut_clicked().
            const QByteArray slot = ("on_" + name + "_clicked()").toLatin1();
            QVERIFY2(MainWindow::staticMetaObject.indexOfSlot(slot) >= 0, slot.constData());
            // Start and Upload carry text instead of an icon, so the icon, tip and size checks
            // skip them.
            if (b == ui.btnStart || b == ui.btnUpload)
                continue;
            QVERIFY2(!b->toolTip().isEmpty(), qPrintable(name));
            QVERIFY2(!b->icon().pixmap(32).isNull(), qPrintable(name));
            QVERIFY2(b->minimumSize() == QSize(32, 32), qPrintable(name));
            if (qobject_cast<QToolButton*>(b)) {
                ++toolButtons;
                QCOMPARE(b->text(), QString("..."));
            } else {
                QVERIFY2(b->text().isEmpty(), qPrintable(name));
            }
        }
        // 34 buttons minus Start and Upload leave 32 checked: 30 tool buttons showing "..." and 2
        // push buttons with empty text.
        QCOMPARE(toolButtons, 30);
        QCOMPARE(ui.btnCut->iconSize(), QSize(16, 16));
        QCOMPARE(ui.btnExportPdf->iconSize(), QSize(27, 27));
        QCOMPARE(ui.btnRemoveBackgroud->toolTip(), QString("去除图像底色"));
        // Positions in the grid layouts are fixed, so moving a button in the form breaks this
        // check.
        QCOMPARE(ui.gridLayout_2->itemAtPosition(13, 1)->widget(), ui.btnAccept);
        QCOMPARE(ui.gridLayout_3->itemAtPosition(0, 1)->widget(), ui.btnOpenMulti);

        for (const char* path : {":/img/scanner32", ":/img/manualcorrection", ":/img/tiff", ":/img/finish"}) {
            // Each resource must decode as a 32 × 32 PNG.
            QImageReader reader(path);
            QCOMPARE(reader.format(), QByteArray("png"));
            QCOMPARE(reader.read().size(), QSize(32, 32));
        }
    }

    // A second retranslate keeps each two-way box at its two items and puts
    // every text back, the title included.
    void retranslateRestoresTexts()
    {
        QMainWindow window;
        Ui::MainWindow ui;
        ui.setupUi(&window);
        window.setWindowTitle("changed");
        ui.comboBorderDetection->setItemText(1, "changed");
        // The title and one item text are changed first, so retranslateUi has to restore them and
        // must not add items.
        ui.retranslateUi(&window);

        QCOMPARE(window.windowTitle(), QString("Quorvane"));
        const QList<QPair<QComboBox*, QStringList>> boxes = {
            {ui.combDisplayUI, {"不显示设备内置对话框", "显示设备内置对话框"}},
            {ui.combFeedEnable, {"不使用自动进纸器", "使用自动进纸器"}},
            {ui.combAutoFeed, {"不自动装填纸张", "自动装填纸张"}},
            {ui.comboDupx, {"不使用双面模式", "使用双面模式"}},
            {ui.comboAutoDeskew, {"不使用硬件纠偏", "使用硬件纠偏"}},
            {ui.comboBorderDetection, {"不使用边框检测模式", "使用边框自动检测模式"}},
        };
        for (const auto& box : boxes) {
            QCOMPARE(box.first->count(), 2);
            QCOMPARE(box.first->currentIndex(), 0);
            QCOMPARE(box.first->itemText(0), box.second.at(0));
            QCOMPARE(box.first->itemText(1), box.second.at(1));
        }
    }

    void paneSizesHoldWhenResized_data()
    {
        QTest::addColumn<QSize>("windowSize");
        QTest::addColumn<int>("splitterPos");
        QTest::newRow("large, splitter dragged up") << QSize(1800, 1200) << 50;
        // Extremes of the inner splitter: the thumbnail pane at 50 of 10000, then at 2000 of
        // 10000.
        QTest::newRow("small, splitter dragged down") << QSize(700, 420) << 2000;
    }

    void paneSizesHoldWhenResized()
    {
        QFETCH(QSize, windowSize);
        QFETCH(int, splitterPos);
        QMainWindow window;
        Ui::MainWindow ui;
        ui.setupUi(&window);
        window.resize(windowSize);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // The sizes are relative; the splitter scales them to its height and then applies the
        // panes' size limits.
        ui.splitter->setSizes({splitterPos, 10000 - splitterPos});
        QCoreApplication::processEvents();

        // The thumbnail pane stays between 165 and 180 pixels high whichever way the splitter was
        // dragged and whatever the window size.
        QVERIFY2(ui.widget_9->height() >= 165 && ui.widget_9->height() <= 180,
                 qPrintable(QString::number(ui.widget_9->height())));
        QVERIFY(ui.widget_17->width() <= 76);
        // widget_15 is exactly 76 wide in both window sizes, while widget_2 stays at most 290 and
        // widget at least 300.
        QCOMPARE(ui.widget_15->width(), 76);
        QVERIFY(ui.widget_2->width() <= 290);
        QVERIFY(ui.widget->width() >= 300);
    }
};

int main(int argc, char** argv)
{
    AppTestEnv env;
    QApplication app(argc, argv);
    // Called before the tests so the resource paths and button icons resolve.
    initAppResources();
    TestMainWindowForm test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_mainwindowform.moc"
