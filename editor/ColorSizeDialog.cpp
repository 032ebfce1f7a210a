/*
 * Lays out a QColorDialog as a plain child widget above a size slider, with a label that mirrors
 * the slider's value, then OK and Cancel buttons. The chosen colour and width are read straight
 * from the picker and the slider. OK accepts only when the picker holds a valid colour and warns
 * otherwise. Cancel, or the picker rejecting itself, rejects the whole dialog.
 */
#include "editor/ColorSizeDialog.h"

#include <QColorDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>

ColorSizeDialog::ColorSizeDialog(QWidget* parent)
    : QDialog(parent)
    , m_colorDialog(new QColorDialog(this))
    , m_sizeSlider(new QSlider(Qt::Horizontal, this))
    , m_sizeLabel(new QLabel(this))
    , m_okButton(new QPushButton(tr("确定"), this))
    , m_cancelButton(new QPushButton(tr("取消"), this))
{
    setWindowTitle(tr("请选择画笔颜色及大小"));

    // The Widget flag keeps the picker inside this dialog's layout instead of opening its own
    // window. NoButtons hides its own OK and Cancel, and DontUseNativeDialog is needed because a
    // native dialog cannot be embedded.
    m_colorDialog->setWindowFlags(Qt::Widget);
    m_colorDialog->setOptions(QColorDialog::NoButtons | QColorDialog::DontUseNativeDialog);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_colorDialog);
    auto* sizeRow = new QHBoxLayout;
    sizeRow->addWidget(new QLabel(tr("画笔大小："), this));
    sizeRow->addWidget(m_sizeLabel);
    sizeRow->addWidget(m_sizeSlider);
    layout->addLayout(sizeRow);
    auto* buttonRow = new QHBoxLayout;
    buttonRow->addStretch();
    buttonRow->addWidget(m_okButton);
    buttonRow->addWidget(m_cancelButton);
    layout->addLayout(buttonRow);

    connect(m_sizeSlider, &QSlider::valueChanged, this, &ColorSizeDialog::onSliderValueChanged);
    connect(m_okButton, &QPushButton::clicked, this, &ColorSizeDialog::onOkButtonClicked);
    connect(m_cancelButton, &QPushButton::clicked, this, &QDialog::reject);
    // The embedded picker is still a dialog: Escape pressed inside it would
    // close only the picker and leave this dialog open without one.
    connect(m_colorDialog, &QDialog::rejected, this, &QDialog::reject);

    // This comes after the connections. Moving from the slider's default of 0 to 3 emits
    // valueChanged, so the label shows 3 from the start.
    m_sizeSlider->setValue(3);
    m_colorDialog->setCurrentColor(Qt::black);
}

ColorSizeDialog::~ColorSizeDialog() = default;

QColor ColorSizeDialog::selectedColor() const
{
    return m_colorDialog->currentColor();
}

int ColorSizeDialog::selectedSize() const
{
    return m_sizeSlider->value();
}

void ColorSizeDialog::onSliderValueChanged(int value)
{
    m_sizeLabel->setText(QString::number(value));
}

void ColorSizeDialog::onOkButtonClicked()
{
    // An invalid colour leaves the dialog open behind the warning. The user picks again or
    // cancels.
    if (m_colorDialog->currentColor().isValid()) {
        accept();
        return;
    }
    QMessageBox::warning(this, tr("警告"), tr("请选择一个颜色"), QMessageBox::Ok);
}
