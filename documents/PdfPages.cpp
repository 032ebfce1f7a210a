#include "documents/PdfPages.h"

#include <QByteArray>
#include <QDebug>
#include <QImage>

#include <cstring>

#include <mupdf/fitz.h>

// MuPDF reports its errors by longjmp: the fz_try blocks below hold only
// plain C values, so no C++ destructor is ever jumped over.
namespace {

void reportMessage(void*, const char* message)
{
    qDebug() << "MuPDF:" << message;
}

fz_document* openDocument(fz_context* ctx, const char* path, int* pageCount)
{
    fz_document* volatile doc = nullptr;
    fz_try(ctx)
    {
        fz_register_document_handlers(ctx);
        doc = fz_open_document(ctx, path);
        *pageCount = fz_count_pages(ctx, doc);
    }
    fz_catch(ctx)
    {
        fz_drop_document(ctx, doc);
        doc = nullptr;
    }
    return doc;
}

fz_pixmap* renderPage(fz_context* ctx, fz_document* doc, int number)
{
    fz_page* volatile page = nullptr;
    fz_pixmap* volatile pixmap = nullptr;
    fz_try(ctx)
    {
        page = fz_load_page(ctx, doc, number);
        pixmap = fz_new_pixmap_from_page(ctx, page, fz_identity, fz_device_rgb(ctx), 0);
    }
    fz_always(ctx)
    {
        fz_drop_page(ctx, page);
    }
    fz_catch(ctx)
    {
        pixmap = nullptr;
    }
    return pixmap;
}

QImage toImage(fz_context* ctx, fz_pixmap* pixmap)
{
    const int width = fz_pixmap_width(ctx, pixmap);
    const int height = fz_pixmap_height(ctx, pixmap);
    const ptrdiff_t stride = fz_pixmap_stride(ctx, pixmap);
    const unsigned char* samples = fz_pixmap_samples(ctx, pixmap);
    if (fz_pixmap_components(ctx, pixmap) != 3 || width <= 0 || height <= 0 || !samples)
        return QImage();
    QImage image(width, height, QImage::Format_RGB888);
    if (image.isNull())
        return image;
    for (int y = 0; y < height; ++y)
        std::memcpy(image.scanLine(y), samples + y * stride, size_t(width) * 3);
    return image;
}

} // namespace

PdfReadResult readPdfPages(const QString& path, const std::function<void(const QImage&)>& onPage)
{
    fz_context* ctx = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
    if (!ctx)
        return PdfReadResult::NoContext;
    fz_set_error_callback(ctx, reportMessage, nullptr);
    fz_set_warning_callback(ctx, reportMessage, nullptr);

    const QByteArray utf8Path = path.toUtf8();
    int pageCount = 0;
    fz_document* doc = openDocument(ctx, utf8Path.constData(), &pageCount);
    if (!doc) {
        fz_drop_context(ctx);
        return PdfReadResult::CannotOpen;
    }
    for (int number = 0; number < pageCount; ++number) {
        fz_pixmap* pixmap = renderPage(ctx, doc, number);
        if (!pixmap)
            continue;
        const QImage image = toImage(ctx, pixmap);
        fz_drop_pixmap(ctx, pixmap);
        if (!image.isNull())
            onPage(image);
    }
    fz_drop_document(ctx, doc);
    fz_drop_context(ctx);
    return PdfReadResult::Read;
}
