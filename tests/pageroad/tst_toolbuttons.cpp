// The icon buttons of the main window, clicked as a user would, with their
// dialogs answered by a driver.

#include "AppHarness.h"

#include "documents/ThumbnailListWidget.h"
#include "editor/ColorSizeDialog.h"
#include "editor/ImageView.h"
#include "tests/documents/TestSupport.h"
#include "tests/editor/ViewMouse.h"

#include <QAbstractButton>
#include <QColorDialog>
#include <QFileDialog>
#include <QInputDialog>
#include <QPushButton>
#include <QSlider>

namespace {

// Builds a driver action for the pen dialog. It sets the colour on the dialog's embedded
// QColorDialog and the size on its QSlider, then clicks each push button labelled 确定. The dialog
// must hold those children, because findChild returns null otherwise.
ModalDriver::Action choosePen(const QColor& color, int size)
{
    return [color, size](QWidget* dialog) {
        dialog->findChild<QColorDialog*>()->setCurrentColor(color);
        dialog->findChild<QSlider*>()->setValue(size);
        for (QPushButton* button : dialog->findChildren<QPushButton*>()) {
            if (button->text() == QStringLiteral("确定"))
                button->click();
        }
    };
}

// The action assumes the modal is itself a QColorDialog. accept() closes it with the set colour,
// as if the user pressed OK.
ModalDriver::Action chooseColor(const QColor& color)
{
    return [color](QWidget* dialog) {
        auto* picker = qobject_cast<QColorDialog*>(dialog);
        picker->setCurrentColor(color);
        picker->accept();
    };
}

// Same pattern for a QInputDialog asking for a double: the value is set, then the dialog is
// accepted.
ModalDriver::Action enterAngle(double angle)
{
    return [angle](QWidget* dialog) {
        auto* input = qobject_cast<QInputDialog*>(dialog);
        input->setDoubleValue(angle);
        input->accept();
    };
}

// Files named relative to the folder that the dialog is moved to.
ModalDriver::Action chooseFilesIn(const QString& folder, const QStringList& names)
{
    // Setting the directory first makes the names resolve against folder. Each name is quoted, and
    // the names are joined by spaces, which is how the widget-based QFileDialog takes several
    // files. For {"a.png", "b.png"} the field reads "a.png" "b.png" once the trailing space is
    // trimmed.
    return [folder, names](QWidget* dialog) {
        qobject_cast<QFileDialog*>(dialog)->setDirectory(folder);
        QString text;
        for (const QString& name : names)
            text += QStringLiteral("\"%1\" ").arg(name);
        dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(text.trimmed());
        static_cast<QDialog*>(dialog)->accept();
    };
}

} // namespace

class ToolButtonsTest : public QObject
{
    Q_OBJECT

private:
    // These look up widgets of the started window by object name through the fixture, so they are
    // usable only between init and cleanup, while m_f is set.
    ThumbnailListWidget* list() const { return m_f->child<ThumbnailListWidget>("thumbList"); }
    ImageView* view() const { return m_f->child<ImageView>("imgView"); }
    // A programmatic click emits clicked(), which reaches the window's on_<name>_clicked slot
    // without any mouse events.
    void click(const char* name) { m_f->child<QAbstractButton>(QLatin1String(name))->click(); }

    // A solid picture in the fixture's folder.
    QString picture(const QString& name, QSize size, QColor color)
    {
        // writeImage returns an empty path when it cannot write. qFatal then stops the whole run,
        // so later steps never act on a missing file.
        const QString path = writeImage(m_f->files.path(), name, size.width(), size.height(), color);
        if (path.isEmpty())
            qFatal("cannot write %s", qPrintable(name));
        return path;
    }

    // `count` pictures of 60 x 40 in the list; the first is current and shown.
    QStringList fillList(int count)
    {
        QStringList paths;
        for (int i = 0; i < count; ++i) {
            // The red component is 40 times the index (0, 40, 80 for three pictures), so the
            // pictures differ in colour. selectionButtons relies on the first one having red 0.
            paths << picture(QStringLiteral("p%1.png").arg(i), {60, 40}, QColor(40 * i, 200, 255));
            list()->addImage(paths.last());
        }
        return paths;
    }

    // A rectangle selection over scene pixels 10..30 of the shown picture.
    void selectRect()
    {
        click("btnSelectRect");
        // Scene points are mapped to viewport coordinates because the view may be scaled or
        // scrolled. The drag spans (10,10) to (30,30), which covers pixel (20,20) that
        // selectionButtons checks.
        mouse::drag(*view(), view()->mapFromScene(QPointF(10, 10)), view()->mapFromScene(QPointF(30, 30)));
    }

    // The fixture is created afresh in init and deleted in cleanup for every test function, so no
    // window state carries over between them.
    WindowFixture* m_f = nullptr;

private slots:
    void init()
    {
        m_f = new WindowFixture;
        QVERIFY(m_f->start());
        // Showing the window and waiting until it is exposed lets clicks and drags reach a mapped
        // window.
        m_f->window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_f->window.get()));
    }
    void cleanup()
    {
        // Leftover modals are closed before the window is deleted, so a dialog that a failing test
        // left open cannot block the next one.
        ModalDriver::closeAllModals();
        delete m_f;
        m_f = nullptr;
    }

    void everyButtonHasItsSlot()
    {
        const QList<QAbstractButton*> buttons = m_f->window->findChildren<QAbstractButton*>(
            QRegularExpression(QStringLiteral("^btn")));
        // Every child whose name starts with btn is counted. The 34 is the number of such buttons
        // on the form, so adding or removing a button changes this check.
        QCOMPARE(buttons.size(), 34);
        for (QAbstractButton* button : buttons) {
            // Builds the signature that indexOfSlot expects; btnOpen, for example, gives
            // on_btnOpen_clicked(). A negative index means there is no such slot, and the failure
            // message names it.
            const QByteArray slot = "on_" + button->objectName().toLatin1() + "_clicked()";
            QVERIFY2(m_f->window->metaObject()->indexOfSlot(slot) >= 0, slot.constData());
        }
    }

    void modeButtons_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<int>("mode");
        QTest::newRow("magic") << "btnSelectMagic" << int(ImageView::SelectMagicMode);
        QTest::newRow("zoom") << "btnViewZoomMode" << int(ImageView::ViewZoomMode);
        QTest::newRow("erase") << "btnErase" << int(ImageView::EraseMode);
        QTest::newRow("rectangle") << "btnSelectRect" << int(ImageView::SelectRectMode);
        QTest::newRow("lasso") << "btnTaosuo" << int(ImageView::LassoMode);
        QTest::newRow("manual correction") << "btnManualCorrection" << int(ImageView::ManualCorrectionMode);
        QTest::newRow("hand") << "btnHandViewMode" << int(ImageView::HandViewMode);
        QTest::newRow("default") << "btnDefaultView" << int(ImageView::DefaultViewMode);
    }

    void modeButtons()
    {
        QFETCH(QString, button);
        QFETCH(int, mode);
        // The view is first put in a mode other than the expected one: PenMode when HandViewMode
        // is expected, HandViewMode otherwise. The comparison then proves that the click changed
        // it.
        view()->setMode(mode == ImageView::HandViewMode ? ImageView::PenMode : ImageView::HandViewMode);
        m_f->child<QAbstractButton>(button)->click();
        QCOMPARE(view()->mode(), mode);
    }

    void editButtonsPushUndoableEdits_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<bool>("turned");
        QTest::newRow("rotate left") << "btnRotateLeft" << true;
        QTest::newRow("rotate right") << "btnRotateRight" << true;
        QTest::newRow("deskew") << "btnAutoDeskw" << false;
        QTest::newRow("sharpen") << "btnSharpening" << false;
        QTest::newRow("black border") << "btnRemoveBorder" << false;
        QTest::newRow("background") << "btnRemoveBackgroud" << false;
    }

    void editButtonsPushUndoableEdits()
    {
        QFETCH(QString, button);
        QFETCH(bool, turned);
        fillList(1);
        const QSize size = view()->image().size();
        QCOMPARE(size, QSize(60, 40));
        // Debug output is captured from here on. Only the left-turn slot prints that message, so
        // the comparison is true for btnRotateLeft and false for every other row.
        MessageCapture debug;
        m_f->child<QAbstractButton>(button)->click();
        // Each edit button pushes exactly one command onto the view's undo stack.
        QCOMPARE(view()->m_undoStack.count(), 1);
        // Only the two turns swap the sides, from 60 x 40 to 40 x 60.
        if (turned)
            QCOMPARE(view()->image().size(), size.transposed());
        QCOMPARE(debug.contains(QStringLiteral("点击了左转90度按钮")), button == QLatin1String("btnRotateLeft"));

        // Undo moves the stack index back to 0 and restores the original size; redo moves it to 1
        // again.
        click("btnUndo");
        QCOMPARE(view()->m_undoStack.index(), 0);
        QCOMPARE(view()->image().size(), size);
        click("btnRedo");
        QCOMPARE(view()->m_undoStack.index(), 1);
    }

    void saveAndReload()
    {
        const QString path = fillList(1).first();
        click("btnRotateRight");
        // Reload drops the unsaved turn and reads the file again. The file on disk turns to 40 x
        // 60 only after btnAccept writes the second turn.
        click("btnReload");
        QCOMPARE(view()->image().size(), QSize(60, 40));
        click("btnRotateRight");
        click("btnAccept");
        QCOMPARE(QImage(path).size(), QSize(40, 60));
    }

    void selectionButtons()
    {
        ModalDriver driver;
        fillList(1);
        // Without a selection the editor warns and changes nothing.
        click("btnCut");
        click("btnMask");
        // seen records each modal in the order it appeared: a message box as title|text, any other
        // dialog as its title.
        QCOMPARE(driver.seen, (QStringList{"错误|当前没有选中的区域供剪切", "错误|当前没有选中的区域供填充马赛克"}));
        QCOMPARE(view()->m_undoStack.count(), 0);

        selectRect();
        QVERIFY(view()->selectionItem());
        MessageCapture debug;
        driver.expect(chooseColor(Qt::red));
        click("btnFillColor");
        // Pixel (20,20) lies inside the selection and turns red. Pixel (50,35) lies outside it and
        // keeps the first picture's colour, with red 40 * 0 = 0.
        QCOMPARE(view()->image().pixelColor(20, 20), QColor(Qt::red));
        QCOMPARE(view()->image().pixelColor(50, 35), QColor(40 * 0, 200, 255));
        QVERIFY(debug.contains(QStringLiteral("Selected color: #ff0000")));

        // Cancelling the colour dialog pushes nothing, so the stack keeps the one command from the
        // fill.
        driver.expect(rejectDialog());
        click("btnFillColor");
        QVERIFY(debug.contains(QStringLiteral("User cancelled the color selection operation.")));
        QCOMPARE(view()->m_undoStack.count(), 1);
        // mid(2) skips the two error boxes; both colour dialogs have the same title.
        QCOMPARE(driver.seen.mid(2), (QStringList{"选择填充颜色", "选择填充颜色"}));

        click("btnInvert");
        // The inverted selection covers the rest of the 60 x 40 picture, so this cut succeeds and
        // adds the second command.
        click("btnCut");
        QCOMPARE(view()->m_undoStack.count(), 2);
        // done() holds once every expected action has been used.
        QVERIFY(driver.done());
    }

    void penDialog()
    {
        ModalDriver driver;
        fillList(1);
        click("btnSelectRect");
        const QPen before = view()->pen();
        driver.expect(rejectDialog());
        click("btnPen");
        // Rejecting the pen dialog leaves both the mode and the pen as they were.
        QCOMPARE(view()->mode(), int(ImageView::SelectRectMode));
        QCOMPARE(view()->pen(), before);

        driver.expect(choosePen(QColor(10, 20, 30), 7));
        click("btnPen");
        QCOMPARE(driver.seen, (QStringList{"请选择画笔颜色及大小", "请选择画笔颜色及大小"}));
        // Accepting switches the view to PenMode, with the chosen colour and width.
        QCOMPARE(view()->mode(), int(ImageView::PenMode));
        QCOMPARE(view()->pen().color(), QColor(10, 20, 30));
        QCOMPARE(view()->pen().width(), 7);
    }

    void customRotation()
    {
        ModalDriver driver;
        fillList(1);
        MessageCapture debug;
        driver.expect(rejectDialog());
        click("btnRotateCustom");
        QVERIFY(debug.contains(QStringLiteral("User cancelled the input operation.")));
        QCOMPARE(view()->m_undoStack.count(), 0);

        // OK on the untouched value still turns by 0 degrees.
        driver.expect(enterAngle(0));
        click("btnRotateCustom");
        QCOMPARE(view()->m_undoStack.count(), 1);
        // A -90 degree turn swaps 60 x 40 to 40 x 60; the earlier 0-degree turn left the size
        // unchanged.
        driver.expect(enterAngle(-90));
        click("btnRotateCustom");
        QCOMPARE(view()->image().size(), QSize(40, 60));
        // Each of the three dialogs has this title.
        QCOMPARE(driver.seen.first(), QStringLiteral("请输入自定义旋转角度"));
    }

    void openButtons()
    {
        ModalDriver driver;
        const QString shown = picture("shown.png", {30, 20}, Qt::green);
        driver.expect(typeFileName(shown));
        click("btnOpen");
        // btnOpen shows the file in the view without adding it to the list. Cancelling the second
        // dialog keeps the image that is shown.
        QCOMPARE(view()->image().size(), QSize(30, 20));
        QCOMPARE(list()->count(), 0);
        driver.expect(rejectDialog());
        click("btnOpen");
        QCOMPARE(view()->image().size(), QSize(30, 20));

        // Readable files join the list in order; each unreadable one gets its box.
        picture("a.png", {10, 10}, Qt::red);
        picture("b.png", {12, 10}, Qt::blue);
        const QString bad = m_f->files.filePath("bad.png");
        // The file holds plain text, so it cannot be read as a picture.
        QVERIFY(writeBytes(bad, "not a picture"));
        driver.expect(chooseFilesIn(m_f->files.path(), {"a.png", "bad.png", "b.png"}));
        // Expectations are used in order: the file dialog first, then the error box for bad.png,
        // answered with Ok.
        driver.expect(pressButton(QMessageBox::Ok));
        click("btnOpenMulti");
        // mid(2) skips the two btnOpen dialogs. Only the unreadable file brings up a box, and
        // a.png and b.png keep their selection order in the list.
        QCOMPARE(driver.seen.mid(2), (QStringList{"选择多个图像文件", "错误|无法读取图像文件: " + bad}));
        QCOMPARE(list()->count(), 2);
        QCOMPARE(QFileInfo(list()->filePathAt(0)).fileName(), QStringLiteral("a.png"));
        QCOMPARE(QFileInfo(list()->filePathAt(1)).fileName(), QStringLiteral("b.png"));
        QVERIFY(driver.done());
    }

    void saveAsAndExports()
    {
        ModalDriver driver;
        fillList(1);
        // A large second entry, added after the 60 x 40 one, used to check the TIFF size limit.
        list()->addImage(picture("big.png", {2480, 3508}, Qt::white));

        const QString copy = m_f->files.filePath("copy.png");
        driver.expect(typeFileName(copy));
        // Save as writes the current entry, which is the first picture at 60 x 40.
        click("btnSaveas");
        QCOMPARE(QImage(copy).size(), QSize(60, 40));

        const QString pdf = m_f->files.filePath("all.pdf");
        driver.expect(typeFileName(pdf));
        driver.expect(pressButton(QMessageBox::Ok));
        click("btnExportPdf");
        QByteArray pages;
        // qpdf --show-npages prints the page count, and one page is expected per list entry.
        QCOMPARE(runTool("qpdf", {"--show-npages", pdf}, &pages), 0);
        QCOMPARE(pages.trimmed(), QByteArray("2"));

        // The TIFF export keeps pages within 1240 x 1754.
        const QString tiff = m_f->files.filePath("all.tiff");
        driver.expect(typeFileName(tiff));
        driver.expect(pressButton(QMessageBox::Ok));
        click("btnExportTiff");
        QByteArray info;
        QCOMPARE(runTool("tiffinfo", {tiff}, &info), 0);
        QList<QSize> sizes;
        // tiffinfo prints one Image Width / Image Length line per page, and each match becomes one
        // size.
        QRegularExpressionMatchIterator it =
            QRegularExpression(QStringLiteral("Image Width: (\\d+) Image Length: (\\d+)")).globalMatch(info);
        while (it.hasNext()) {
            const QRegularExpressionMatch m = it.next();
            sizes << QSize(m.captured(1).toInt(), m.captured(2).toInt());
        }
        QCOMPARE(sizes.size(), 2);
        QCOMPARE(sizes[0], QSize(60, 40));
        // The 2480 x 3508 page must shrink to fit, but no narrower than 1200. Halving it gives
        // exactly 1240 x 1754. On failure the message is the whole tiffinfo output.
        QVERIFY2(sizes[1].width() <= 1240 && sizes[1].height() <= 1754 && sizes[1].width() >= 1200,
                 info.constData());

        driver.expect(rejectDialog());
        click("btnExportPdf");
        QCOMPARE(driver.seen, (QStringList{"另存为", "导出为PDF文件", "提示|导出pdf文件完成!", "导出为TIFF文件",
                                           "提示|导出tiff文件完成!", "导出为PDF文件"}));
        QVERIFY(driver.done());
    }

    void deleteAsksAndClearDoesNot()
    {
        ModalDriver driver;
        const QStringList paths = fillList(3);
        list()->setCurrentRow(1);
        Page& page = *m_f->page;

        // Answering No keeps all three entries.
        driver.expect(pressButton(QMessageBox::No));
        click("btnDelete");
        QCOMPARE(list()->count(), 3);

        // The list's own events of the set-up may still be on their way.
        int before = page.sync();
        driver.expect(pressButton(QMessageBox::Yes));
        click("btnDelete");
        QCOMPARE(driver.seen, (QStringList{"确认删除|确认删除当前图像?", "确认删除|确认删除当前图像?"}));
        QCOMPARE(list()->count(), 2);
        // The deletion leads to three page events. They arrive later, hence the wait of up to 5
        // seconds.
        QTRY_COMPARE_WITH_TIMEOUT(page.received.size(), before + 3, 5000);
        QList<QJsonObject> events = page.since(before);
        QCOMPARE(events[0], (QJsonObject{{"cmd_type", "imageDeleted"}, {"imageCount", 2}, {"imageIndex", 1}}));
        QCOMPARE(cmdType(events[1]), QStringLiteral("imageEdited"));
        // toInt(-2) makes a missing index fail the check instead of reading as 0.
        QCOMPARE(events[1].value("imageIndex").toInt(-2), 1);
        QCOMPARE(events[2], (QJsonObject{{"cmd_type", "imageDeleted"}, {"imageCount", 2}, {"imageIndex", 1}}));
        // Deleting removes the entry only, not the file on disk.
        QVERIFY2(QFile::exists(paths[1]), "the user's own file stays");

        before = page.sync();
        click("btnClearAll");
        QCOMPARE(list()->count(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(page.received.size(), before + 2, 5000);
        events = page.since(before);
        QCOMPARE(events[0].value("imageCount").toInt(), 2);
        // Clearing two entries gives two events, reporting imageCount 2 and then 1. No dialog is
        // shown, so seen still holds two titles.
        QCOMPARE(events[1].value("imageCount").toInt(), 1);
        QCOMPARE(driver.seen.size(), 2);

        // Asked also without a current entry: nothing goes, the pages hear so.
        before = page.sync();
        driver.expect(pressButton(QMessageBox::Yes));
        click("btnDelete");
        QTRY_COMPARE_WITH_TIMEOUT(page.received.size(), before + 1, 5000);
        // With the list empty there is no current row, and the event reports index -1 and count 0.
        QCOMPARE(page.since(before).first(),
                 (QJsonObject{{"cmd_type", "imageDeleted"}, {"imageCount", 0}, {"imageIndex", -1}}));
    }

    void printShowsPreview()
    {
        ModalDriver driver;
        fillList(1);
        driver.expect(rejectDialog());
        click("btnPrint");
        // Only the print preview appears before it is rejected.
        QCOMPARE(driver.seen, QStringList{"打印预览"});
    }
};

QV_APP_TEST_MAIN(ToolButtonsTest)
#include "tst_toolbuttons.moc"
