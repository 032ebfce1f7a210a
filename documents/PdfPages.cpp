#include "documents/PdfPages.h"

#include "documents/DocumentPageRun.h"
#include "core/InputLimits.h"

#include <QByteArray>
#include <QDebug>
#include <QImage>

#include <cmath>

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

// Loads a page and its bounds in points; null when it cannot be loaded.
fz_page* loadPage(fz_context* ctx, fz_document* doc, int number, fz_rect* bounds)
{
    fz_page* volatile page = nullptr;
    fz_try(ctx)
    {
        page = fz_load_page(ctx, doc, number);
        *bounds = fz_bound_page(ctx, page);
    }
    fz_catch(ctx)
    {
        fz_drop_page(ctx, page);
        page = nullptr;
    }
    return page;
}

fz_irect pixelBox(fz_rect bounds, float scale)
{
    return fz_round_rect(fz_transform_rect(bounds, fz_scale(scale, scale)));
}

bool fitsLimit(fz_irect box)
{
    return InputLimits::fitsPageLimit(qint64(box.x1) - box.x0, qint64(box.y1) - box.y0);
}

// One pixel per point, or a lower scale that brings a larger page within
// the page limit. 0 for a page without a usable size.
float renderScale(fz_rect bounds)
{
    const double width = double(bounds.x1) - bounds.x0;
    const double height = double(bounds.y1) - bounds.y0;
    if (!(width > 0 && height > 0 && std::isfinite(width * height)))
        return 0;
    if (fitsLimit(pixelBox(bounds, 1)))
        return 1;
    float scale = float(std::sqrt(double(InputLimits::kMaxPagePixels) / (width * height)));
    // Rounding outwards may add a pixel on each side.
    for (int tries = 0; tries < 64 && scale > 0; ++tries, scale *= 0.99f) {
        if (fitsLimit(pixelBox(bounds, scale)))
            return scale;
    }
    return 0;
}

// Draws the page at ctm on white into samples, 32-bit BGRA rows of the box's
// width: the layout of QImage::Format_RGB32 on a little-endian machine.
bool drawPage(fz_context* ctx, fz_page* page, fz_matrix ctm, fz_irect box, unsigned char* samples)
{
    fz_pixmap* volatile pixmap = nullptr;
    fz_device* volatile device = nullptr;
    volatile bool drawn = false;
    fz_try(ctx)
    {
        pixmap = fz_new_pixmap_with_bbox_and_data(ctx, fz_device_bgr(ctx), box, nullptr, 1, samples);
        fz_clear_pixmap_with_value(ctx, pixmap, 0xff);
        device = fz_new_draw_device(ctx, ctm, pixmap);
        fz_run_page(ctx, page, device, fz_identity, nullptr);
        fz_close_device(ctx, device);
        drawn = true;
    }
    fz_always(ctx)
    {
        fz_drop_device(ctx, device);
        fz_drop_pixmap(ctx, pixmap); // the samples stay ours
    }
    fz_catch(ctx)
    {
        drawn = false;
    }
    return drawn;
}

// The page as a picture within the page limit; null when it cannot be made.
QImage renderPage(fz_context* ctx, fz_document* doc, int number)
{
    fz_rect bounds;
    fz_page* page = loadPage(ctx, doc, number, &bounds);
    if (!page)
        return QImage();
    const float scale = renderScale(bounds);
    QImage image;
    if (scale > 0) {
        const fz_irect box = pixelBox(bounds, scale);
        if (scale < 1)
            qWarning().noquote() << QStringLiteral("PDF page %1 of %2 x %3 pt rendered at scale %4 to stay within "
                                                   "the page size limit")
                                        .arg(number + 1)
                                        .arg(double(bounds.x1 - bounds.x0))
                                        .arg(double(bounds.y1 - bounds.y0))
                                        .arg(double(scale));
        // Rendered straight into the picture: one page buffer, in the format
        // the thumbnail is scaled from.
        static_assert(Q_BYTE_ORDER == Q_LITTLE_ENDIAN, "BGRA samples assumed to be RGB32");
        image = QImage(box.x1 - box.x0, box.y1 - box.y0, QImage::Format_RGB32);
        if (!image.isNull() && !drawPage(ctx, page, fz_scale(scale, scale), box, image.bits()))
            image = QImage();
    }
    fz_drop_page(ctx, page);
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
    DocumentPageRun run("PDF");
    for (int number = 0; number < pageCount && run.mayReadNext(); ++number) {
        const QImage image = renderPage(ctx, doc, number);
        if (image.isNull()) {
            run.pageUnreadable();
            continue;
        }
        run.pageTaken();
        onPage(image);
    }
    fz_drop_document(ctx, doc);
    fz_drop_context(ctx);
    return PdfReadResult::Read;
}
