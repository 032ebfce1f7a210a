// Draws the virtual scanner's pages and packs them as device-independent
// bitmaps in a manager memory handle.
#pragma once

#include "platform/twain/TwainTypes.h"
#include "platform/twaindsm/Script.h"

namespace twaindsm {

struct PageRequest {
    double xDpi = 300;
    double yDpi = 300;
    double widthInches = 210.0 / 25.4;
    double heightInches = 297.0 / 25.4;
    int pixelType = TWPT_RGB;
    int pageNumber = 1; // 1-based within a scan; changes the marks and the skew
    DibOptions dib;
    double noise = 0.0; // standard deviation of the sensor noise, in grey levels
};

// Pixel size of the page the request describes.
void pageSize(const PageRequest& request, int& width, int& height);

// A handle from memAllocate holding the DIB, or null when memory ran out.
TW_HANDLE renderPageDib(const PageRequest& request);

} // namespace twaindsm
