#include "platform/twaindsm/PageRenderer.h"

#include "platform/twaindsm/Memory.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace twaindsm {

namespace {

struct Colour {
    unsigned char r, g, b;
};

struct Point {
    double x, y;
};

// A small deterministic generator, so a page looks the same in every run.
class Random {
public:
    explicit Random(unsigned seed) : m_state(seed * 2654435761u + 1u) {}
    double next()
    {
        m_state = m_state * 1664525u + 1013904223u;
        return (m_state >> 8) / double(1u << 24);
    }

private:
    unsigned m_state;
};

// Top-down RGB canvas the page is drawn on before it is packed.
class Canvas {
public:
    Canvas(int width, int height, double angleDegrees)
        : m_width(width), m_height(height), m_pixels(size_t(width) * height * 3, 255)
    {
        const double a = angleDegrees * 3.14159265358979323846 / 180.0;
        m_cos = std::cos(a);
        m_sin = std::sin(a);
    }

    int width() const { return m_width; }
    int height() const { return m_height; }
    const unsigned char* row(int y) const { return &m_pixels[size_t(y) * m_width * 3]; }

    // A rectangle in page coordinates, turned by the page's skew about its centre.
    void fillRect(double x0, double y0, double x1, double y1, Colour c)
    {
        const Point corners[4] = { turn(x0, y0), turn(x1, y0), turn(x1, y1), turn(x0, y1) };
        fillConvex(corners, c);
    }

    // Independent noise on every sample, roughly Gaussian with the given
    // standard deviation, the same for the same seed in every run.
    void addNoise(double sigma, unsigned seed)
    {
        if (sigma <= 0)
            return;
        // A table of noise values walked by a cheap generator: a page has tens
        // of millions of samples and the stand-in should not become the bottleneck.
        Random random{ seed };
        std::vector<int> table(1 << 16);
        for (int& value : table) {
            // Sum of four uniforms: close enough to a normal distribution.
            const double u = random.next() + random.next() + random.next() + random.next() - 2.0;
            value = int(std::lround(u * sigma * std::sqrt(3.0)));
        }
        unsigned state = seed * 747796405u + 2891336453u;
        for (unsigned char& sample : m_pixels) {
            state = state * 1664525u + 1013904223u;
            const int v = sample + table[state >> 16];
            sample = (unsigned char)(v < 0 ? 0 : v > 255 ? 255 : v);
        }
    }

private:
    Point turn(double x, double y) const
    {
        const double cx = m_width / 2.0, cy = m_height / 2.0;
        const double dx = x - cx, dy = y - cy;
        return { cx + dx * m_cos - dy * m_sin, cy + dx * m_sin + dy * m_cos };
    }

    void fillConvex(const Point (&p)[4], Colour c)
    {
        double minY = p[0].y, maxY = p[0].y;
        for (const Point& q : p) {
            minY = std::min(minY, q.y);
            maxY = std::max(maxY, q.y);
        }
        const int yStart = std::max(0, int(std::floor(minY)));
        const int yEnd = std::min(m_height - 1, int(std::ceil(maxY)));
        for (int y = yStart; y <= yEnd; ++y) {
            const double yc = y + 0.5;
            double left = 1e300, right = -1e300;
            for (int i = 0; i < 4; ++i) {
                const Point& a = p[i];
                const Point& b = p[(i + 1) % 4];
                if ((a.y <= yc && b.y > yc) || (b.y <= yc && a.y > yc)) {
                    const double x = a.x + (yc - a.y) * (b.x - a.x) / (b.y - a.y);
                    left = std::min(left, x);
                    right = std::max(right, x);
                }
            }
            if (left > right)
                continue;
            const int xStart = std::max(0, int(std::ceil(left - 0.5)));
            const int xEnd = std::min(m_width - 1, int(std::floor(right - 0.5)));
            unsigned char* px = &m_pixels[(size_t(y) * m_width + std::max(0, xStart)) * 3];
            for (int x = xStart; x <= xEnd; ++x) {
                *px++ = c.r;
                *px++ = c.g;
                *px++ = c.b;
            }
        }
    }

    int m_width;
    int m_height;
    std::vector<unsigned char> m_pixels;
    double m_cos = 1.0;
    double m_sin = 0.0;
};

void drawPage(Canvas& canvas, int pageNumber)
{
    const double w = canvas.width();
    const double h = canvas.height();
    const Colour ink{ 30, 30, 30 };

    // Frame
    const double inset = 0.06 * w, stroke = std::max(1.0, 0.004 * w);
    canvas.fillRect(inset, inset, w - inset, inset + stroke, ink);
    canvas.fillRect(inset, h - inset - stroke, w - inset, h - inset, ink);
    canvas.fillRect(inset, inset, inset + stroke, h - inset, ink);
    canvas.fillRect(w - inset - stroke, inset, w - inset, h - inset, ink);

    // Title bar and a red stamp, so colour and grey scans differ
    canvas.fillRect(0.10 * w, 0.09 * h, 0.60 * w, 0.12 * h, Colour{ 20, 40, 140 });
    canvas.fillRect(0.70 * w, 0.085 * h, 0.78 * w, 0.125 * h, Colour{ 200, 30, 30 });

    // One square per page number in the top right corner
    const double mark = 0.015 * w;
    for (int i = 0; i < std::min(pageNumber, 10); ++i) {
        const double x = 0.88 * w - i * 1.6 * mark;
        canvas.fillRect(x - mark, 0.09 * h, x, 0.09 * h + mark, ink);
    }

    // Lines of text-like blocks in paragraphs
    Random random{ unsigned(pageNumber) };
    const double pitch = 0.022 * h, textHeight = 0.011 * h;
    int lineInParagraph = 0;
    int paragraphLength = 5 + int(random.next() * 4);
    for (double y = 0.16 * h; y + textHeight < 0.88 * h; y += pitch) {
        if (lineInParagraph++ == paragraphLength) {
            lineInParagraph = 0;
            paragraphLength = 5 + int(random.next() * 4);
            continue;
        }
        const double right = lineInParagraph == paragraphLength ? 0.5 * w : (0.82 + 0.06 * random.next()) * w;
        // Stop before a sliver too narrow to pass for a word.
        for (double x = 0.10 * w; x < right - 0.015 * w;) {
            const double word = (0.02 + 0.07 * random.next()) * w;
            canvas.fillRect(x, y, std::min(x + word, right), y + textHeight, ink);
            x += word + 0.012 * w;
        }
    }
}

double skewOf(int pageNumber)
{
    static const double kSkews[] = { 1.5, -1.0, 2.0 };
    return kSkews[(std::max(pageNumber, 1) - 1) % 3];
}

int luminance(const unsigned char* rgb)
{
    return (299 * rgb[0] + 587 * rgb[1] + 114 * rgb[2]) / 1000;
}

// Entry of a grey ramp of `entries` levels nearest to a luminance.
int greyIndex(int level, int entries)
{
    if (entries <= 0 || entries >= 256)
        return level;
    return (level * (entries - 1) + 127) / 255;
}

} // namespace

void pageSize(const PageRequest& request, int& width, int& height)
{
    width = request.dib.width > 0 ? request.dib.width
                                  : std::max(1, int(std::lround(request.widthInches * request.xDpi)));
    height = request.dib.height > 0
        ? request.dib.height
        : std::max(1, int(std::lround(request.heightInches * request.yDpi)));
}

TW_HANDLE renderPageDib(const PageRequest& request)
{
    int width = 0, height = 0;
    pageSize(request, width, height);

    const int naturalBits = request.pixelType == TWPT_BW ? 1 : request.pixelType == TWPT_GRAY ? 8 : 24;
    const int bits = request.dib.bitCount > 0 ? request.dib.bitCount : naturalBits;
    const int naturalColours = bits <= 8 ? (1 << bits) : 0;
    const int colours = request.dib.colorsUsed >= 0 ? request.dib.colorsUsed : naturalColours;
    const int headerSize = request.dib.headerSize > 0 ? request.dib.headerSize : 40;
    const size_t stride = ((size_t(width) * bits + 31) / 32) * 4;
    const size_t imageSize = stride * size_t(height);
    const size_t paletteOffset = size_t(headerSize);
    const size_t pixelOffset = paletteOffset + size_t(colours) * 4;
    size_t total = pixelOffset + imageSize;
    total -= std::min(total, size_t(request.dib.truncateBy));
    if (total > 0xFFFFFFFFu)
        return nullptr;

    TW_HANDLE handle = memAllocate(TW_UINT32(total));
    if (!handle)
        return nullptr;
    unsigned char* block = static_cast<unsigned char*>(memLock(handle));

    // A truncated block gets a full-size image in a scratch buffer and loses
    // its tail in the copy; otherwise the image is written in place.
    const bool truncated = total < pixelOffset + imageSize;
    std::vector<unsigned char> scratch(truncated ? pixelOffset + imageSize : 0, 0);
    unsigned char* dib = truncated ? scratch.data() : block;
    BITMAPINFOHEADER header{};
    header.biSize = TW_UINT32(headerSize);
    header.biWidth = width;
    header.biHeight = request.dib.topDown ? -height : height;
    header.biPlanes = 1;
    header.biBitCount = TW_UINT16(bits);
    header.biCompression = BI_RGB;
    header.biSizeImage = request.dib.sizeImageZero ? 0 : TW_UINT32(imageSize);
    header.biXPelsPerMeter = TW_INT32(std::lround(request.xDpi / 0.0254));
    header.biYPelsPerMeter = TW_INT32(std::lround(request.yDpi / 0.0254));
    header.biClrUsed = request.dib.colorsUsed >= 0 ? TW_UINT32(request.dib.colorsUsed) : 0;
    std::memcpy(dib, &header, sizeof header);

    for (int i = 0; i < colours; ++i) {
        // Grey ramp over the entries; with two entries 0 is black and 1 white.
        const unsigned char level = colours > 1 ? (unsigned char)(i * 255 / (colours - 1)) : 0;
        const RGBQUAD entry{ level, level, level, 0 };
        std::memcpy(&dib[paletteOffset + size_t(i) * 4], &entry, sizeof entry);
    }

    if (bits == naturalBits) {
        Canvas canvas(width, height, skewOf(request.pageNumber));
        drawPage(canvas, request.pageNumber);
        canvas.addNoise(request.noise, unsigned(request.pageNumber));
        for (int r = 0; r < height; ++r) {
            // Bottom-up unless asked for a top-down bitmap.
            const unsigned char* src = canvas.row(request.dib.topDown ? r : height - 1 - r);
            unsigned char* dst = &dib[pixelOffset + size_t(r) * stride];
            if (bits == 24) {
                for (int x = 0; x < width; ++x, src += 3) {
                    *dst++ = src[2];
                    *dst++ = src[1];
                    *dst++ = src[0];
                }
            } else if (bits == 8) {
                // A short grey table gets indices into it, not beyond it.
                for (int x = 0; x < width; ++x, src += 3)
                    *dst++ = (unsigned char)(greyIndex(luminance(src), colours));
            } else {
                for (int x = 0; x < width; ++x, src += 3) {
                    if (luminance(src) >= 128)
                        dst[x >> 3] |= (unsigned char)(0x80 >> (x & 7));
                }
            }
        }
    }

    if (truncated)
        std::memcpy(block, dib, total);
    memUnlock(handle);
    return handle;
}

} // namespace twaindsm
