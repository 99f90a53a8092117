// SPDX-License-Identifier: MIT
/* A program built against an installed scanfx, as another project builds one: it
   halves a 2 x 2 grey image, and prints the library's version, the new pixel and the
   colour service's default colour directory. */
#include <scanfx/colour_setup.h>
#include <scanfx/scanfx.h>
#include <scanfx/version.h>
#include <stdio.h>
#include <string.h>

class Record : public CS_ImageData {
  public:
    uint8_t result[4] = {};
    void HostOperation() override {}
    int32_t SetData(uint8_t* rows, uint32_t byteCount, uint32_t) override {
        memcpy(result, rows, byteCount < sizeof result ? byteCount : sizeof result);
        return 1;
    }
};

int main() {
    uint8_t rows[8] = {0, 100, 0, 0, 200, 100, 0, 0}; /* two rows of 4 bytes (the stride) */
    Record record;
    record.width = 2;
    record.height = 2;
    record.bitsPerPixel = 8;
    record.pixels = rows;
    CSImageEnhance* enhance = nullptr;
    CreateImgEnhObj(&enhance);
    int32_t scaled = enhance->Scale(&record, 1, 1);
    DeleteImgEnhObj(enhance);
    char colourDir[4096];
    if (scaled != 0 || ScanfxGetColourDirectory(colourDir, sizeof colourDir) >= sizeof colourDir) return 1;
    printf("%s %d %d %s\n", SCANFX_VERSION_STRING, ScanfxGetVersion() == SCANFX_VERSION_NUMBER, record.result[0],
           colourDir);
    return 0;
}
