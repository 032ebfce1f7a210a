/*
 * Moves scan choices between the settings store and the form, fills the device list, starts scans
 * and logs the scanner's progress. The constructor calls loadSettings before the scanner exists,
 * so the form opens with the last DPI, colour, feed and UI choices. Each startScan writes the
 * form's current choices back and builds ScanParams from them. Start is enabled once devices are
 * found and again when the scanner reports Idle; an init failure disables Start and Upload.
 * m_scanRunning refuses a second start while scan() is running.
 */
#include "app/MainWindow.h"

#include "ui_MainWindow.h"

#include "app/SettingsManager.h"
#include "core/PageFiles.h"

namespace {

// The checked colour radio as the settings name it and as the scanner's
// colour mode.
struct ColourChoice
{
    // The text stored under KEY_LAST_SCAN_MODE, which loadSettings matches to pick the radio.
    QString settingName;
    // The number passed as ScanParams.colorMode.
    int colorMode;
};

// BW is tested before Gray; with neither checked the choice is Color with mode 1.
ColourChoice colourChoice(const Ui::MainWindow* ui)
{
    if (ui->radioBW->isChecked())
        return {QStringLiteral("BW"), 3};
    if (ui->radioGray->isChecked())
        return {QStringLiteral("Gray"), 2};
    return {QStringLiteral("Color"), 1};
}

} // namespace

void MainWindow::loadSettings()
{
    SettingsManager& settings = SettingsManager::instance();

    // 300 is used when no DPI has been stored.
    ui->spinDpi->setValue(settings.getInt(GROUP_SCAN_PARAMS, KEY_LAST_DPI, 300));

    const QString mode = settings.getString(GROUP_SCAN_PARAMS, KEY_LAST_SCAN_MODE, QStringLiteral("Color"));
    // Any other stored text, including an empty one, checks Color.
    if (mode == QLatin1String("BW"))
        ui->radioBW->setChecked(true);
    else if (mode == QLatin1String("Gray"))
        ui->radioGray->setChecked(true);
    else
        ui->radioColor->setChecked(true);

    ui->combFeedEnable->setCurrentIndex(settings.getInt(GROUP_SCAN_PARAMS, KEY_LAST_FEED_MODE, 0));
    ui->combDisplayUI->setCurrentIndex(settings.getInt(GROUP_UI_SETTINGS, KEY_LAST_DISPLAY_UI, 0));

    // An empty value means nothing was saved yet, so the form's own geometry stays.
    const QByteArray geometry = settings.getValue(GROUP_UI_SETTINGS, KEY_WINDOW_GEOMETRY).toByteArray();
    if (!geometry.isEmpty())
        restoreGeometry(geometry);
    const QByteArray state = settings.getValue(GROUP_UI_SETTINGS, KEY_WINDOW_STATE).toByteArray();
    // Version 0 matches the saveState(0) call in the destructor.
    if (!state.isEmpty())
        restoreState(state, 0);
}

void MainWindow::doneDetectDevices(QList<Scanner::Device> devices)
{
    // Cleared first so that a repeated detection does not add the devices again.
    ui->combDevices->clear();
    if (devices.isEmpty()) {
        emit log(QStringLiteral("没有检测到扫描设备!"));
        return;
    }

    const QString last = SettingsManager::instance().getString(GROUP_DEVICE, KEY_LAST_DEVICE, QString());
    int index = 0;
    // Example: last "B" and devices A, B, C give index 1. With duplicate names, the last match
    // wins.
    for (const Scanner::Device& device : devices) {
        ui->combDevices->addItem(device.name, device.name);
        if (!last.isEmpty() && device.name == last)
            index = ui->combDevices->count() - 1;
    }
    ui->combDevices->setCurrentIndex(index);
    ui->btnStart->setEnabled(true);

    // Index 0 also results when the remembered device comes first, so no message is logged then.
    if (index > 0)
        emit log(QStringLiteral("自动选择上次使用的设备: %1").arg(last));
}

void MainWindow::on_btnStart_clicked()
{
    startScan();
}

void MainWindow::onStartScanRequested()
{
    startScan();
}

void MainWindow::startScan()
{
    // The scanner runs one scan at a time, and a page's scan command can
    // arrive while a scan pumps events: such a start is refused at once.
    if (m_scanRunning) {
        emit log(QStringLiteral("扫描正在进行中，忽略新的扫描请求"));
        return;
    }

    ui->btnStart->setEnabled(false);
    ui->btnUpload->setEnabled(false);
    emit log(QStringLiteral("正在开始扫描..."));

    // The item data is the device name added in doneDetectDevices.
    const QString deviceName = ui->combDevices->currentData(Qt::UserRole).toString();
    const ColourChoice colour = colourChoice(ui);

    SettingsManager& settings = SettingsManager::instance();
    settings.setString(GROUP_DEVICE, KEY_LAST_DEVICE, deviceName);
    settings.setInt(GROUP_SCAN_PARAMS, KEY_LAST_DPI, ui->spinDpi->value());
    settings.setString(GROUP_SCAN_PARAMS, KEY_LAST_SCAN_MODE, colour.settingName);
    settings.setInt(GROUP_SCAN_PARAMS, KEY_LAST_FEED_MODE, ui->combFeedEnable->currentIndex());
    settings.setInt(GROUP_UI_SETTINGS, KEY_LAST_DISPLAY_UI, ui->combDisplayUI->currentIndex());

    ScanParams params;
    params.deviceName = deviceName;
    params.filePath = makeDataFilePath(QStringLiteral("png"));
    params.dpi = ui->spinDpi->value();
    params.colorMode = colour.colorMode;
    params.bitDepth = 8;
    // Feed combo index 1 gives feedMode 3; any other index gives 0.
    params.feedMode = ui->combFeedEnable->currentIndex() == 1 ? 3 : 0;
    params.reserved1 = 0;
    params.reserved2 = 0;
    params.showUI = ui->combDisplayUI->currentIndex() == 1;

    // The flag is true only while scan() runs, so a page command that arrives as the scan pumps
    // events is refused above.
    m_scanRunning = true;
    m_scanner->scan(params);
    m_scanRunning = false;
}

void MainWindow::setScanState(Scanner::State state)
{
    switch (state) {
    // Idle is the only state that enables the buttons again after startScan disabled them.
    case Scanner::Idle:
        emit log(QStringLiteral("扫描完成!"));
        ui->btnStart->setEnabled(true);
        ui->btnUpload->setEnabled(true);
        break;
    case Scanner::Opening:
        emit log(QStringLiteral("正在打开扫描设备..."));
        break;
    case Scanner::SettingParams:
        emit log(QStringLiteral("正在设置扫描参数..."));
        break;
    case Scanner::Starting:
        emit log(QStringLiteral("正在开始扫描..."));
        break;
    case Scanner::GettingParams:
        emit log(QStringLiteral("正在获取扫描参数..."));
        break;
    case Scanner::Reading:
        emit log(QStringLiteral("正在读取扫描数据..."));
        break;
    }
}

void MainWindow::scanFailed(QString msg)
{
    emit log(QStringLiteral("扫描失败!:") + msg);
}

void MainWindow::scanInitFailed()
{
    emit log(QStringLiteral("扫描设备初始化失败!"));
    ui->btnStart->setEnabled(false);
    ui->btnUpload->setEnabled(false);
}
