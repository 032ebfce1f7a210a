#pragma once

#include <QColor>
#include <QDialog>

class QColorDialog;
class QLabel;
class QPushButton;
class QSlider;

// Small modal dialog in which the user picks the pen's colour and width.
// It keeps no values of its own: both are read from its widgets when asked.
class ColorSizeDialog : public QDialog
{
    Q_OBJECT

public:
    explicit ColorSizeDialog(QWidget* parent = nullptr);
    ~ColorSizeDialog() override;

    QColor selectedColor() const;
    int selectedSize() const;

public slots:
    void onSliderValueChanged(int value);
    void onOkButtonClicked();

private:
    QColorDialog* m_colorDialog;
    QSlider* m_sizeSlider;
    QLabel* m_sizeLabel;
    QPushButton* m_okButton;
    QPushButton* m_cancelButton;
};
