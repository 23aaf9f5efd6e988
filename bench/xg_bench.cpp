// The toolkit's text and image costs: measuring short labels the way widgets
// do, and the first use of a bundle of 100 PNG images (about 3 MB, 128-frame
// strips among them) as the application's start-up makes it.

#include <benchmark/benchmark.h>
#include <png.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "xg/graphics/XGDrawContext.h"
#include "xg/graphics/XGImageDB.h"
#include "xg/graphics/XGMemoryDrawContext.h"

namespace {

// Fonts as the toolkit's tests pin them, and the graphics runtime.
const bool kStarted = [] {
    ::setenv("FONTCONFIG_FILE", KASMO_SOURCE_DIR "/xg/tests/fonts.conf", 1);
    // This runs during static initialisation, ahead of the benchmark bodies. The environment is
    // set first, so the pinned font file is already in place if starting the runtime loads the
    // font configuration.
    return XGStartGdiplus();
}();

// Characters come from raw mt19937 output with a modulo, not from a standard distribution, whose
// results may differ between libraries. A given seed therefore yields the same labels everywhere.
// The generator is taken by reference and advances 20 draws per label.
std::vector<std::string> labels(int count, std::mt19937& rng) {
    static const char kChars[] = "abcdefghijklmnopqrstuvwxyz ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::vector<std::string> out;
    for (int i = 0; i < count; ++i) {
        std::string s;
        // The subtraction drops the terminating NUL from the table: 26 + 1 + 26 + 10 = 63
        // characters, so the index runs from 0 to 62.
        for (int k = 0; k < 20; ++k) s += kChars[rng() % (sizeof kChars - 1)];
        out.push_back(s);
    }
    return out;
}

// 10,000 measureText calls over a set of distinct 20-character labels.
void measureLabels(benchmark::State& state) {
    std::mt19937 rng(7);
    // Both registered sizes start from seed 7, so the 100 labels of the small run are also the
    // first 100 of the large one.
    const std::vector<std::string> set = labels(int(state.range(0)), rng);
    XGDrawContext* dc = XGCreateMemoryDrawContext({1, 1});
    dc->setFont(XGFont("Verdana", 0, 0), 12);
    unsigned sink = 0;
    for (auto _ : state) {
        // With 100 labels each is measured 100 times per iteration, with 10,000 just once, so the
        // two runs differ in how often a string repeats. One iteration is 10,000 calls: a reported
        // 12 ms means 1.2 us per call.
        for (int i = 0; i < 10000; ++i) sink += dc->measureText(set[size_t(i) % set.size()].c_str(), 0);
    }
    benchmark::DoNotOptimize(sink);
    XGDestroyDrawContext(dc);
}
BENCHMARK(measureLabels)->Arg(100)->Arg(10000)->Unit(benchmark::kMillisecond);

// Uses libpng's two-pass form: the call with a null buffer yields the size, the second call writes
// into a string of that size. The pixels are 0xAARRGGBB words, which lie in memory as B, G, R, A
// on a little-endian host and so match the format; the row stride is w * 4 bytes.
std::string encodePng(int w, int h, const std::vector<uint32_t>& px) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = png_uint_32(w);
    image.height = png_uint_32(h);
    image.format = PNG_FORMAT_BGRA;
    png_alloc_size_t size = 0;
    png_image_write_to_memory(&image, nullptr, &size, 0, px.data(), w * 4, nullptr);
    std::string out(size, '\0');
    png_image_write_to_memory(&image, out.data(), &size, 0, px.data(), w * 4, nullptr);
    out.resize(size);
    return out;
}

// Knob-like strips: smooth rings with some grain so they compress as real art does.
std::vector<uint32_t> artwork(int w, int h, int frameW, std::mt19937& rng) {
    std::vector<uint32_t> px(size_t(w) * size_t(h));
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            // Coordinates are taken from the centre of the frame, not of the strip. With frameW
            // 24, x = 30 falls in frame 1 at fx = 6 - 12 = -6.
            const int fx = x % frameW - frameW / 2, fy = y - h / 2, frame = x / frameW;
            const int d2 = fx * fx + fy * fy, r = frameW / 2 - 1;
            // The disc is opaque, its one-pixel rim half transparent and the rest clear. With
            // frameW 24, r is 11: d2 up to 121 gives 255, up to 144 gives 128, beyond that 0.
            const uint32_t a = d2 <= r * r ? 255 : (d2 <= (r + 1) * (r + 1) ? 128 : 0);
            // Green rises by 2 per frame, so neighbouring frames differ, and the low four random
            // bits add the grain. The mask keeps the sum in one byte: frame 127 with grain 15
            // gives 269, stored as 13.
            const uint32_t g = uint32_t((frame * 2 + (rng() & 15)) & 255);
            px[size_t(y) * size_t(w) + size_t(x)] = (a << 24) | (uint32_t(d2 & 255) << 16) | (g << 8) | uint32_t(fx & 255);
        }
    }
    return px;
}

// Builds the whole bundle in memory, writes it to a temporary file on construction and removes
// that file on destruction. The layout is a 16-byte header, the PNG data back to back, then an
// index of 20-byte records.
struct Bundle {
    std::string path;
    size_t bytes = 0;
    Bundle() {
        std::mt19937 rng(11);
        std::vector<std::pair<std::string, int>> images;  // encoded, frame columns
        for (int i = 0; i < 100; ++i) {
            // Of the 100 images, 10 get 128 frames, 30 get 64 and 60 get 8. Multiples of 30 pass
            // both tests and count as 128. The widest strips are 32 * 128 = 4096 pixels across.
            const int frames = i % 10 == 0 ? 128 : (i % 3 == 0 ? 64 : 8);
            const int size = frames == 128 ? 32 : 24;
            images.emplace_back(encodePng(size * frames, size, artwork(size * frames, size, size, rng)), frames);
        }
        // The 12 zero bytes hold the header's place, so the first image starts at offset 16 and
        // offsets taken from file.size() are final.
        std::string file = "XGIM" + std::string(12, '\0');
        std::string index;
        auto be = [](uint32_t v) {
            return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
        };
        for (size_t i = 0; i < images.size(); ++i) {
            // The record must be made before the image is appended, while file.size() is still
            // that image's offset. Keys start at 1, matching the 1 to 100 that firstUseOfBundle
            // asks for.
            index += be(uint32_t(i + 1)) + be(uint32_t(file.size())) + be(uint32_t(images[i].first.size())) + be(1) +
                     be(uint32_t(images[i].second));
            file += images[i].first;
        }
        // Fills bytes 4 to 11 with the index offset and the image count. This has to precede
        // appending the index, because the current size is where the index will begin. Bytes 12 to
        // 15 stay zero.
        file.replace(4, 8, be(uint32_t(file.size())) + be(uint32_t(images.size())));
        file += index;
        bytes = file.size();
        path = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + "/xg_bench-" +
               std::to_string(::getpid()) + ".xgim";
        FILE* f = std::fopen(path.c_str(), "wb");
        std::fwrite(file.data(), 1, file.size(), f);
        std::fclose(f);
    }
    ~Bundle() { std::remove(path.c_str()); }
};

// Registering the bundle and drawing each image's first frame once.
void firstUseOfBundle(benchmark::State& state) {
    // Static, so encoding the images happens once even when the framework calls this function
    // several times, and outside the timed loop.
    static Bundle bundle;
    XGDrawContext* dc = XGCreateMemoryDrawContext({64, 64});
    for (auto _ : state) {
        // The shutdown sits inside the timed loop, so its cost is included and every pass
        // registers the bundle again. The instance is fetched after it, not kept from an earlier
        // pass.
        XGImageDB::shutdown();
        XGImageDB* db = XGImageDB::instance();
        db->addBundle(bundle.path.c_str());
        for (uint32_t key = 1; key <= 100; ++key) dc->drawImageAt(db->imageForKey(key), {0, 0}, 0, 1.0f);
    }
    state.counters["bundle_MB"] = double(bundle.bytes) / 1e6;
    XGDestroyDrawContext(dc);
    XGImageDB::shutdown();
}
BENCHMARK(firstUseOfBundle)->Unit(benchmark::kMillisecond);

}  // namespace
