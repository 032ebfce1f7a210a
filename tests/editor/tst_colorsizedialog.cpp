/*
 * Tests for ColorSizeDialog that inspect its widgets directly and drive it through a real modal
 * loop. The helpers find children by button text or by label content, because the tests reach the
 * dialog only through its public getters and its child widgets. runModal queues the test's actions
 * to run inside exec(), so clicks and key presses reach a dialog that is actually modal. The
 * static checks cover the opening state: black, size 3, an embedded picker and two buttons. The
 * modal checks cover the one accepting path and four rejecting ones.
 */
#include "editor/ColorSizeDialog.h"

#include <QApplication>
#include <QColorDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSlider>
#include <QTimer>
#include <QtTest>

namespace {

// Searches every descendant, not only direct children, and returns the first match in findChildren
// order; it returns nullptr when no button has exactly this text.
QPushButton* buttonWithText(QWidget* parent, const QString& text)
{
    for (QPushButton* button : parent->findChildren<QPushButton*>()) {
        if (button->text() == text)
            return button;
    }
    return nullptr;
}

// The label that shows the slider's value: the one whose text is a number.
QLabel* sizeLabel(QWidget* dialog)
{
    // Only direct children are searched, so labels nested inside child widgets such as the picker
    // are skipped. A label with empty text also matches, so a label that has not been filled yet
    // still counts.
    for (QLabel* label : dialog->findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly)) {
        bool number = false;
        label->text().toInt(&number);
        if (number || label->text().isEmpty())
            return label;
    }
    return nullptr;
}

// Runs the dialog modally while `act` works on it from the event loop; the
// dialog is closed by force after 5 s so a failing test never hangs.
int runModal(ColorSizeDialog& dialog, const std::function<void()>& act)
{
    // A zero-delay single shot runs only once an event loop spins, so act fires after exec() below
    // has started and the dialog is really modal.
    QTimer::singleShot(0, &dialog, act);
    QTimer guard;
    guard.setSingleShot(true);
    // done(-1) makes exec return -1, which matches neither Accepted nor Rejected, so a hung dialog
    // fails the result comparison instead of passing by accident.
    QObject::connect(&guard, &QTimer::timeout, &dialog, [&dialog] { dialog.done(-1); });
    guard.start(5000);
    // guard is a local, so it stays alive exactly as long as this blocking exec() call.
    return dialog.exec();
}

} // namespace

class ColorSizeDialogTest : public QObject
{
    Q_OBJECT

private slots:
    void opensWithBlackAndSizeThree();
    void labelFollowsSlider_data();
    void labelFollowsSlider();
    void okAcceptsWithTheChosenValues();
    void rejectionRoads_data();
    void rejectionRoads();
};

void ColorSizeDialogTest::opensWithBlackAndSizeThree()
{
    ColorSizeDialog dialog;
    // The title, like the button texts 确定 and 取消 below, is compared literally, so any change to
    // the UI strings breaks these lookups.
    QCOMPARE(dialog.windowTitle(), QStringLiteral("请选择画笔颜色及大小"));
    QCOMPARE(dialog.selectedColor(), QColor(Qt::black));
    QCOMPARE(dialog.selectedSize(), 3);
    QLabel* label = sizeLabel(&dialog);
    QVERIFY(label);
    QCOMPARE(label->text(), QStringLiteral("3"));
    // The picker is a plain part of this dialog, without buttons of its own.
    auto* picker = dialog.findChild<QColorDialog*>();
    QVERIFY(picker);
    // isWindow() is false only when the picker is embedded as a child widget, not opened as a
    // separate top-level dialog.
    QVERIFY(!picker->isWindow());
    QVERIFY(picker->testOption(QColorDialog::NoButtons));
    QVERIFY(buttonWithText(&dialog, QStringLiteral("确定")));
    QVERIFY(buttonWithText(&dialog, QStringLiteral("取消")));
}

void ColorSizeDialogTest::labelFollowsSlider_data()
{
    QTest::addColumn<int>("value");
    QTest::addColumn<int>("expected");
    QTest::newRow("left end") << 0 << 0;
    QTest::newRow("right end") << 99 << 99;
    QTest::newRow("middle") << 42 << 42;
    // The expected values imply a slider range ending at 99: setValue(500) clamps to 99, and both
    // selectedSize() and the label must show the clamped value.
    QTest::newRow("beyond the range") << 500 << 99;
}

void ColorSizeDialogTest::labelFollowsSlider()
{
    QFETCH(int, value);
    QFETCH(int, expected);
    ColorSizeDialog dialog;
    auto* slider = dialog.findChild<QSlider*>();
    QVERIFY(slider);
    QCOMPARE(slider->orientation(), Qt::Horizontal);
    slider->setValue(value);
    // Setting the slider programmatically must be enough to update selectedSize() and the label,
    // with no user event involved.
    QCOMPARE(dialog.selectedSize(), expected);
    QCOMPARE(sizeLabel(&dialog)->text(), QString::number(expected));
}

void ColorSizeDialogTest::okAcceptsWithTheChosenValues()
{
    ColorSizeDialog dialog;
    const int result = runModal(dialog, [&dialog] {
        // Runs inside the modal loop; the color and size are changed through the child widgets,
        // then the 确定 click must accept with those values.
        dialog.findChild<QColorDialog*>()->setCurrentColor(QColor(10, 200, 30));
        dialog.findChild<QSlider*>()->setValue(12);
        QTest::mouseClick(buttonWithText(&dialog, QStringLiteral("确定")), Qt::LeftButton);
    });
    QCOMPARE(result, int(QDialog::Accepted));
    QCOMPARE(dialog.selectedColor(), QColor(10, 200, 30));
    QCOMPARE(dialog.selectedSize(), 12);
}

void ColorSizeDialogTest::rejectionRoads_data()
{
    QTest::addColumn<QString>("road");
    QTest::newRow("cancel button") << "cancel";
    QTest::newRow("escape in the picker") << "escape-picker";
    QTest::newRow("escape on the slider") << "escape-slider";
    QTest::newRow("window close") << "close";
}

void ColorSizeDialogTest::rejectionRoads()
{
    QFETCH(QString, road);
    ColorSizeDialog dialog;
    // road is captured by value because the lambda runs later, from the event loop.
    const int result = runModal(dialog, [&dialog, road] {
        if (road == QLatin1String("cancel")) {
            QTest::mouseClick(buttonWithText(&dialog, QStringLiteral("取消")), Qt::LeftButton);
        } else if (road == QLatin1String("escape-picker")) {
            // The first field of the picker, where the focus lands on opening.
            QWidget* field = dialog.findChild<QColorDialog*>()->findChild<QLineEdit*>();
            field->setFocus();
            // The Escape press goes to a child of the embedded picker, and the whole outer dialog
            // must still end up Rejected.
            QTest::keyClick(field, Qt::Key_Escape);
        } else if (road == QLatin1String("escape-slider")) {
            QSlider* slider = dialog.findChild<QSlider*>();
            slider->setFocus();
            QTest::keyClick(slider, Qt::Key_Escape);
        } else {
            // close() on a modal dialog must also yield Rejected rather than the guard's -1.
            dialog.close();
        }
    });
    QCOMPARE(result, int(QDialog::Rejected));
}

QTEST_MAIN(ColorSizeDialogTest)
#include "tst_colorsizedialog.moc"
