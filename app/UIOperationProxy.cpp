/*
 * Carries out commands that a page sends as an operation name plus JSON parameters, acting on the
 * main window's widgets and the thumbnail list, and answers the page's queries about UI state.
 * executeOperation finds the name in a static table of member-function pointers and calls the
 * handler on this object. Each handler returns a JSON answer, mostly {"success": bool}. Handlers
 * record failure text in m_lastOperationError and server answers in m_lastUploadResult, which
 * getUIState hands back later. The list, view and scanner are attached with setters after
 * construction, and each command handler that uses the list checks it first. m_pageDialogOpen lets
 * only one page-opened dialog wait at a time.
 */
#include "app/UIOperationProxy.h"

#include "core/ImageFiles.h"
#include "core/LogText.h"
#include "core/PageReadAhead.h"
#include "documents/ThumbnailListWidget.h"
#include "ui_MainWindow.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QRadioButton>
#include <QScopedValueRollback>
#include <QSpinBox>
#include <QStandardPaths>
#include <QThread>

namespace {

// Request values: a value of the wrong JSON type reads as the default.
int intParam(const QJsonObject& params, const QString& key)
{
    // QJsonValue::toInt returns the default for anything but an integral number: {"index":"3"} and
    // {"index":2.5} both read as 0.
    return params.value(key).toInt(0);
}

QString textParam(const QJsonObject& params, const QString& key)
{
    // A missing key or a non-string value reads as an empty string.
    return params.value(key).toString();
}

bool flagParam(const QJsonObject& params, const QString& key)
{
    // Only a JSON boolean counts: "true" as a string, or 1, reads as false.
    return params.value(key).toBool(false);
}

QJsonObject successAnswer(bool success)
{
    // The answer shape most handlers return: {"success": true|false}.
    return QJsonObject{{QStringLiteral("success"), success}};
}

QJsonObject errorAnswer(const QString& error)
{
    return QJsonObject{{QStringLiteral("success"), false}, {QStringLiteral("error"), error}};
}

// The six yes/no scan options: index 0 of each combo box is off, 1 is on.
struct OptionBox
{
    const char* key;
    // A pointer to a Ui::MainWindow member, so one table serves both writing (setScanParameters)
    // and reading (scanSettings) through ui->*box.
    QComboBox* Ui::MainWindow::*box;
};

// The key is both the JSON field name a page sends and the one scanSettings reports, so the two
// directions always use the same names.
const OptionBox optionBoxes[] = {
    {"showDialog", &Ui::MainWindow::combDisplayUI},
    {"autoFeedEnable", &Ui::MainWindow::combFeedEnable},
    {"autoFeed", &Ui::MainWindow::combAutoFeed},
    {"dupxMode", &Ui::MainWindow::comboDupx},
    {"autoDeskew", &Ui::MainWindow::comboAutoDeskew},
    {"autoBorderDetection", &Ui::MainWindow::comboBorderDetection},
};

// A page names the file only; a name that reaches into other folders
// ("../x.pdf", "/etc/x.pdf", "C:\\x.pdf") is refused.
bool isBareFileName(const QString& name)
{
    // "scan.pdf" passes; "a/b.pdf", "a\\b.pdf", "..", "" and "C:x.pdf" fail. The colon is refused
    // too, so a drive-relative name cannot slip through.
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
        && !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\'))
        && !name.contains(QLatin1Char(':'));
}

// Why a command on the image list cannot start: `missing` when the page
// gave no `value`, "No image list" without a list, "" when it can.
QString inputRefusal(bool hasList, const QString& value, const QString& missing)
{
    // A missing value is checked first. An empty URL with no list gives `missing`, not "No image
    // list"; a URL with no list gives "No image list".
    if (value.isEmpty())
        return missing;
    return hasList ? QString() : QStringLiteral("No image list");
}

} // namespace

UIOperationProxy::UIOperationProxy(Ui::MainWindow* ui, QObject* parent)
    : QObject(parent)
    , ui(ui)
{
}

void UIOperationProxy::setThumbnailList(ThumbnailListWidget* list)
{
    m_thumbnailList = list;
}

void UIOperationProxy::setImageView(ImageView* view)
{
    m_imageView = view;
}

void UIOperationProxy::setScanner(Scanner* scanner)
{
    m_scanner = scanner;
}

QString UIOperationProxy::localExportFolder()
{
    // The user's Documents folder, or the home folder where there is none.
    const QString docs = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    // The Documents path must also exist as a directory; a reported but absent folder falls back
    // to home.
    if (!docs.isEmpty() && QFileInfo(docs).isDir())
        return QDir(docs).absolutePath();
    return QDir::homePath();
}

QJsonObject UIOperationProxy::executeOperation(const QString& operation, const QJsonObject& params)
{
    using Operation = QJsonObject (UIOperationProxy::*)(const QJsonObject&);
    // The table is static, so it is built on the first call and shared by every proxy; the
    // pointers are always called on this.
    static const QHash<QString, Operation> operations = {
        {QStringLiteral("selectDevice"), &UIOperationProxy::selectDevice},
        {QStringLiteral("setScanParameters"), &UIOperationProxy::setScanParameters},
        {QStringLiteral("startScan"), &UIOperationProxy::startScan},
        {QStringLiteral("showMainWindow"), &UIOperationProxy::showMainWindow},
        {QStringLiteral("hideMainWindow"), &UIOperationProxy::hideMainWindow},
        {QStringLiteral("focusMainWindow"), &UIOperationProxy::focusMainWindow},
        {QStringLiteral("clearAllThumbnails"), &UIOperationProxy::clearAllThumbnails},
        {QStringLiteral("loadImageFromUrl"), &UIOperationProxy::loadImageFromUrl},
        {QStringLiteral("rotateImage"), &UIOperationProxy::rotateImage},
        {QStringLiteral("saveSelectedImage"), &UIOperationProxy::saveSelectedImage},
        {QStringLiteral("saveAllImages"), &UIOperationProxy::saveAllImages},
        {QStringLiteral("saveAllImagesToLocal"), &UIOperationProxy::saveAllImagesToLocal},
        {QStringLiteral("deleteImageByIndex"), &UIOperationProxy::deleteImageByIndex},
        {QStringLiteral("uploadAllImages"), &UIOperationProxy::uploadAllImages},
        {QStringLiteral("uploadJpgByIndex"), &UIOperationProxy::uploadJpgByIndex},
    };

    emit logMessage(QStringLiteral("执行UI操作: %1").arg(operation));
    const Operation op = operations.value(operation, nullptr);
    if (!op) {
        emit logMessage(QStringLiteral("未知的UI操作: %1").arg(operation));
        // An unknown name answers an empty object with no "success" key and leaves
        // m_lastOperationError as it was.
        return QJsonObject();
    }
    return (this->*op)(params);
}

QJsonObject UIOperationProxy::selectDevice(const QJsonObject& params)
{
    // The answer is success even when there is no window or device combo box to change.
    if (ui && ui->combDevices)
        ui->combDevices->setCurrentIndex(intParam(params, QStringLiteral("deviceIndex")));
    return successAnswer(true);
}

QJsonObject UIOperationProxy::setScanParameters(const QJsonObject& params)
{
    if (!ui)
        return successAnswer(false);

    // Only keys the page sent are applied. Of the resolution only dpi_x is read.
    if (params.contains(QLatin1String("dpi_x")) && ui->spinDpi)
        ui->spinDpi->setValue(intParam(params, QStringLiteral("dpi_x")));

    if (params.contains(QLatin1String("colorMode"))) {
        const QString mode = textParam(params, QStringLiteral("colorMode"));
        QRadioButton* radio = nullptr;
        if (mode == QLatin1String("RGB"))
            radio = ui->radioColor;
        else if (mode == QLatin1String("GRAY"))
            radio = ui->radioGray;
        else if (mode == QLatin1String("BW"))
            radio = ui->radioBW;
        // A mode other than RGB, GRAY or BW leaves the radio buttons unchanged without an error.
        if (radio)
            radio->setChecked(true);
    }

    if (params.contains(QLatin1String("deviceIndex")) && ui->combDevices)
        ui->combDevices->setCurrentIndex(intParam(params, QStringLiteral("deviceIndex")));

    for (const OptionBox& option : optionBoxes) {
        const QString key = QLatin1String(option.key);
        QComboBox* box = ui->*option.box;
        if (params.contains(key) && box)
            box->setCurrentIndex(flagParam(params, key) ? 1 : 0);
    }
    return successAnswer(true);
}

QJsonObject UIOperationProxy::startScan(const QJsonObject&)
{
    // The connected slot runs the whole scan before the emit returns.
    emit startScanRequested();
    // The empty answer carries no "success" key.
    return QJsonObject();
}

QJsonObject UIOperationProxy::showMainWindow(const QJsonObject&)
{
    emit showMainWindowRequested();
    return QJsonObject();
}

QJsonObject UIOperationProxy::hideMainWindow(const QJsonObject&)
{
    emit hideMainWindowRequested();
    return QJsonObject();
}

QJsonObject UIOperationProxy::focusMainWindow(const QJsonObject&)
{
    emit focusMainWindowRequested();
    return QJsonObject();
}

QJsonObject UIOperationProxy::clearAllThumbnails(const QJsonObject&)
{
    if (m_thumbnailList)
        m_thumbnailList->clearAllThumbnails();
    return successAnswer(true);
}

QJsonObject UIOperationProxy::loadImageFromUrl(const QJsonObject& params)
{
    const QString url = textParam(params, QStringLiteral("url"));
    // Refusals go through operationFailed, so the reason is readable afterwards as
    // lastOperationError.
    if (const QString refusal = inputRefusal(m_thumbnailList, url, QStringLiteral("No URL given")); !refusal.isEmpty())
        return operationFailed(refusal);
    const QString type = textParam(params, QStringLiteral("type"));
    QString failure;
    if (type == QLatin1String("pdf")) {
        failure = m_thumbnailList->loadPdfFromUrl(url);
    } else if (type == QLatin1String("tiff")) {
        failure = m_thumbnailList->loadTiffFromUrl(url);
    } else {
        // The window has its own line for this; the page is told all the same.
        emit logMessage(QStringLiteral("不支持的图像格式: %1").arg(type));
        m_lastOperationError = QStringLiteral("Only PDF and TIFF documents can be loaded");
        // An unsupported type answers success, while the reason is left in m_lastOperationError
        // for a later lastOperationError query.
        return successAnswer(true);
    }
    return failure.isEmpty() ? operationSucceeded() : operationFailed(failure);
}

QJsonObject UIOperationProxy::rotateImage(const QJsonObject& params)
{
    if (!m_thumbnailList)
        return successAnswer(true);
    const int index = intParam(params, QStringLiteral("index"));
    // The angle goes through intParam, so a non-integral angle such as 45.5 reads as 0.
    const bool rotated = m_thumbnailList->rotateImage(index, intParam(params, QStringLiteral("angle")));
    // An index without a file has nothing to rotate; a file that was left
    // unrotated (unwritable format, too large, failed write) is reported.
    return successAnswer(rotated || m_thumbnailList->filePathAt(index).isEmpty());
}

bool UIOperationProxy::pageDialogOpen(const QString& operation)
{
    // Each dialog waits in a nested event loop; a page sending many save
    // commands would stack as many modal dialogs onto the user.
    if (m_pageDialogOpen)
        emit logMessage(QStringLiteral("已有一个对话框在等待用户，不再打开新的对话框: %1").arg(operation));
    // True means a dialog is already waiting; the calling handler then answers success false
    // without opening another one.
    return m_pageDialogOpen;
}

QJsonObject UIOperationProxy::saveSelectedImage(const QJsonObject&)
{
    if (!m_thumbnailList)
        return successAnswer(false);
    const int row = m_thumbnailList->currentImageIndex();
    // errorAnswer carries its reason in the answer itself and does not touch m_lastOperationError.
    if (row < 0)
        return errorAnswer(QStringLiteral("没有选中的图像"));

    if (pageDialogOpen(QStringLiteral("saveSelectedImage")))
        return successAnswer(false);
    // The rollback sets the flag for the rest of this call and clears it on every return path,
    // including cancel and a failed copy.
    const QScopedValueRollback<bool> dialog(m_pageDialogOpen, true);

    // The entry the user was shown; the list may change while the dialog waits.
    const QString source = m_thumbnailList->filePathAt(row);
    // The dialog opens at the selected file's own path, so that name is offered as the target.
    const QString target = QFileDialog::getSaveFileName(
        nullptr, tr("保存图片"), source, tr("图片文件 (*.jpg *.png *.bmp)"), nullptr,
        QFileDialog::DontUseNativeDialog);
    if (target.isEmpty())
        return successAnswer(false);
    // A byte-for-byte copy; an existing file is never replaced. A copy that
    // did not happen is reported, so the window logs the failed save.
    if (!QFile::copy(source, target))
        return errorAnswer(QStringLiteral("图像保存失败"));
    return successAnswer(true);
}

QJsonObject UIOperationProxy::saveAllImages(const QJsonObject&)
{
    if (!m_thumbnailList)
        return successAnswer(false);
    if (pageDialogOpen(QStringLiteral("saveAllImages")))
        return successAnswer(false);
    const QScopedValueRollback<bool> dialog(m_pageDialogOpen, true);
    // The folder dialog starts in the process's current directory, not the export folder.
    const QString folder = QFileDialog::getExistingDirectory(
        nullptr, tr("保存图片"), QDir::currentPath(),
        QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog);
    if (folder.isEmpty())
        return successAnswer(false);
    // Entries without a file and names already taken in the folder are skipped.
    for (int row = 0; row < m_thumbnailList->count(); ++row) {
        const QString path = m_thumbnailList->filePathAt(row);
        if (path.isEmpty())
            continue;
        // The copy's result is not checked, and the answer is success once a folder was chosen.
        QFile::copy(path, folder + QLatin1Char('/') + QFileInfo(path).fileName());
    }
    return successAnswer(true);
}

QJsonObject UIOperationProxy::saveAllImagesToLocal(const QJsonObject& params)
{
    const QString filename = textParam(params, QStringLiteral("filename"));
    if (const QString refusal = inputRefusal(m_thumbnailList, filename, QStringLiteral("No file name given"));
        !refusal.isEmpty())
        return operationFailed(refusal);
    // Any page may send this command, so it does not choose where on disk we
    // write: only the file name, always placed in the export folder.
    if (!isBareFileName(filename)) {
        emit logMessage(QStringLiteral("文件名不能包含路径: %1").arg(LogText::pageText(filename)));
        return operationFailed(QStringLiteral("The file name must not contain a folder"));
    }
    const QString format = textParam(params, QStringLiteral("format"));
    if (format != QLatin1String("pdf") && format != QLatin1String("tiff"))
        return operationFailed(QStringLiteral("Only .pdf, .tif and .tiff files can be saved"));

    // The folder is the user's own: a page may replace a document that this
    // service wrote there, never a file that it did not write.
    const QString path = QDir(localExportFolder()).filePath(filename);
    const QFileInfo target(path);
    // isSymLink also counts a link whose target is gone, which exists() reports as absent, so that
    // name is treated as taken too.
    const bool existed = target.exists() || target.isSymLink();
    // m_localExports starts empty with each proxy and gains a path only after a successful write,
    // so only this proxy's own exports can be replaced.
    if (existed && !m_localExports.contains(path)) {
        emit logMessage(QStringLiteral("文件已存在，不能覆盖: %1").arg(LogText::pageText(path)));
        return operationFailed(QStringLiteral("A file of that name exists and is not replaced"));
    }
    const bool written = format == QLatin1String("pdf") ? m_thumbnailList->exportToPdf(path)
                                                        : m_thumbnailList->saveAllToTiff(path);
    if (!written) {
        // Only a file this call created is removed. A failed rewrite of an earlier export leaves
        // that path on disk and in m_localExports.
        if (!existed)
            QFile::remove(path); // a half-written document is left to no one
        return operationFailed(QStringLiteral("The document could not be written"));
    }
    // Recording the path lets a later command with the same name replace this document.
    m_localExports.insert(path);
    return operationSucceeded();
}

QJsonObject UIOperationProxy::operationFailed(const QString& error)
{
    // This and operationSucceeded keep m_lastOperationError matching the outcome of the last
    // command that uses them.
    m_lastOperationError = error;
    return successAnswer(false);
}

QJsonObject UIOperationProxy::operationSucceeded()
{
    // A success clears any earlier command's error text.
    m_lastOperationError.clear();
    return successAnswer(true);
}

QJsonObject UIOperationProxy::deleteImageByIndex(const QJsonObject& params)
{
    if (m_thumbnailList)
        m_thumbnailList->deleteImageAt(intParam(params, QStringLiteral("index")));
    return successAnswer(true);
}

QJsonObject UIOperationProxy::uploadAnswer(const QString& result, const QString& failure)
{
    // Success is derived from the result: an empty server answer means false. The failure text is
    // stored even on success, where it is usually empty.
    m_lastUploadResult = result;
    m_lastOperationError = failure;
    return QJsonObject{{QStringLiteral("success"), !m_lastUploadResult.isEmpty()},
                       {QStringLiteral("uploadResult"), m_lastUploadResult}};
}

QJsonObject UIOperationProxy::uploadNotSent(const QString& error)
{
    // Refused before any file was made: no earlier server's answer is this
    // command's result.
    m_lastUploadResult.clear();
    // Clearing the result keeps a lastUploadResult query from showing an older command's answer.
    return operationFailed(error);
}

QJsonObject UIOperationProxy::uploadAllImages(const QJsonObject& params)
{
    const QString url = textParam(params, QStringLiteral("url"));
    if (const QString refusal = inputRefusal(m_thumbnailList, url, QStringLiteral("No URL given")); !refusal.isEmpty())
        return uploadNotSent(refusal);
    const QString id = textParam(params, QStringLiteral("id"));
    const QString desc = textParam(params, QStringLiteral("desc"));
    const QString format = textParam(params, QStringLiteral("format"));
    QString failure;
    QString result;
    if (format == QLatin1String("pdf"))
        result = m_thumbnailList->uploadAllAsPdf(url, id, desc, &failure);
    else if (format == QLatin1String("tiff"))
        result = m_thumbnailList->uploadAllAsTiff(url, id, desc, &failure);
    else
        return uploadNotSent(QStringLiteral("Only PDF and TIFF documents can be uploaded"));
    // The list methods fill `failure` through the pointer; it is stored together with the result.
    return uploadAnswer(result, failure);
}

QJsonObject UIOperationProxy::uploadJpgByIndex(const QJsonObject& params)
{
    const QString url = textParam(params, QStringLiteral("url"));
    if (const QString refusal = inputRefusal(m_thumbnailList, url, QStringLiteral("No URL given")); !refusal.isEmpty())
        return uploadNotSent(refusal);
    QString failure;
    const QString result = m_thumbnailList->uploadJpgByIndex(
        url, textParam(params, QStringLiteral("id")), textParam(params, QStringLiteral("desc")),
        intParam(params, QStringLiteral("index")), &failure);
    return uploadAnswer(result, failure);
}

int UIOperationProxy::imageCount() const
{
    // Without a list, the count is 0 and the selection is -1.
    return m_thumbnailList ? m_thumbnailList->count() : 0;
}

int UIOperationProxy::currentSelected() const
{
    return m_thumbnailList ? m_thumbnailList->currentImageIndex() : -1;
}

QJsonObject UIOperationProxy::devicesList() const
{
    if (!ui || !ui->combDevices)
        return QJsonObject();
    QJsonArray devices;
    for (int i = 0; i < ui->combDevices->count(); ++i)
        devices.append(ui->combDevices->itemText(i));
    // The answer looks like {"devices": [names in combo order], "currentIndex": n}.
    return QJsonObject{{QStringLiteral("devices"), devices},
                       {QStringLiteral("currentIndex"), ui->combDevices->currentIndex()}};
}

QJsonObject UIOperationProxy::scanSettings() const
{
    if (!ui)
        return QJsonObject();
    QJsonObject settings;
    if (ui->combDevices) {
        settings.insert(QStringLiteral("currentIndex"), ui->combDevices->currentIndex());
        settings.insert(QStringLiteral("deviceName"), ui->combDevices->currentText());
    }
    // RGB is also reported when no colour radio button is checked.
    QString mode = QStringLiteral("RGB");
    if (ui->radioColor && ui->radioColor->isChecked())
        mode = QStringLiteral("RGB");
    else if (ui->radioGray && ui->radioGray->isChecked())
        mode = QStringLiteral("GRAY");
    else if (ui->radioBW && ui->radioBW->isChecked())
        mode = QStringLiteral("BW");
    settings.insert(QStringLiteral("colorMode"), mode);
    for (const OptionBox& option : optionBoxes) {
        if (QComboBox* box = ui->*option.box)
            settings.insert(QLatin1String(option.key), box->currentIndex() == 1);
    }
    return settings;
}

QJsonObject UIOperationProxy::getUIState(const QString& stateType, const QJsonObject& query) const
{
    const QString count = QStringLiteral("count");
    if (stateType == QLatin1String("devicesList"))
        return devicesList();
    if (stateType == QLatin1String("scanSettings"))
        return scanSettings();
    if (stateType == QLatin1String("imageCount"))
        return QJsonObject{{count, imageCount()}};
    if (stateType == QLatin1String("imageCountAndSelection"))
        return QJsonObject{{count, imageCount()}, {QStringLiteral("currentSelected"), currentSelected()}};
    if (stateType == QLatin1String("allImages")) {
        // Pages are encoded side by side, one per processor (each holds one
        // decoded page at a time); the values keep the list order.
        QJsonArray images;
        PageReadAhead<QString> values(m_thumbnailList->filePaths(), imageFileToJpegBase64,
                                      QThread::idealThreadCount());
        // The images array gets one entry per file path, in list order.
        while (values.hasNext())
            images.append(values.next());
        return QJsonObject{{count, imageCount()},
                           {QStringLiteral("currentSelected"), currentSelected()},
                           {QStringLiteral("images"), images}};
    }
    if (stateType == QLatin1String("imageByIndex")) {
        // The index is checked against imageCount, so with no list every index answers an empty
        // object.
        const int index = intParam(query, QStringLiteral("index"));
        if (index < 0 || index >= imageCount())
            return QJsonObject();
        return QJsonObject{
            {QStringLiteral("imageBase64"), m_thumbnailList->imageFileToBase64(m_thumbnailList->filePathAt(index))},
            {count, imageCount()}};
    }
    // This answer names the count "imageCount", not "count" as the other states do.
    if (stateType == QLatin1String("lastUploadResult"))
        return QJsonObject{{QStringLiteral("imageCount"), imageCount()},
                           {QStringLiteral("uploadResult"), m_lastUploadResult}};
    if (stateType == QLatin1String("lastOperationError"))
        return QJsonObject{{QStringLiteral("error"), m_lastOperationError}};
    // An unknown state type answers an empty object.
    return QJsonObject();
}
