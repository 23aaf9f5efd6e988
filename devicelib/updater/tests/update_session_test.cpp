/*
 * Runs the host's update session against a simulated unit in one thread, without bus, port or
 * engine. Bytes the session writes go straight into the update service, and its answers wait in a
 * queue that the session's reads drain, so a command must be written before its answer can be
 * read. The tests check the word sums, the full command sequence with its progress reports, which
 * archive images are chosen, and how a run ends when something is wrong. That end is either a
 * return value or an exception, and the failure cases pin down which.
 */
#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <string>

#include "devicelib/updater/UpdateSession.h"
#include "simunit/UpdateService.h"

using namespace JxUUE;
using devicelib::bsp::BspConnection;
using Bytes = std::vector<uint8_t>;

namespace {

// A connection whose bytes go straight to the simulated unit's update service
// and whose reads take the service's answers.
struct SessionConnection {
    BspConnection connection;
    simunit::UpdateService service;
    std::deque<uint8_t> replies;

    static std::map<BspConnection*, SessionConnection*>& all() {
        static std::map<BspConnection*, SessionConnection*> map;
        return map;
    }
    // Hands out at most n bytes and may return fewer, when the queue runs dry partway. Only a read
    // that finds nothing at all gives the error -19, so a session that expects an answer the unit
    // never gave fails at once instead of blocking.
    static int32_t read(BspConnection* c, void* buffer, int32_t n) {
        auto& s = *all().at(c);
        if (s.replies.empty()) return -19;   // the unit has nothing more to say
        int32_t k = 0;
        for (; k < n && !s.replies.empty(); ++k) {
            static_cast<uint8_t*>(buffer)[k] = s.replies.front();
            s.replies.pop_front();
        }
        return k;
    }
    // The service handles the bytes before this returns, so whatever it answers is already queued
    // when the session starts to read. The full n is reported as written, even if the service has
    // no answer yet.
    static int32_t write(BspConnection* c, const void* data, int32_t n) {
        auto& s = *all().at(c);
        const Bytes out = s.service.consume(static_cast<const uint8_t*>(data), size_t(n));
        s.replies.insert(s.replies.end(), out.begin(), out.end());
        return n;
    }
    // Skip reports failure and flush success; neither touches the queue, and there is nothing to
    // flush because write has already delivered its bytes.
    static int32_t skip(BspConnection*, int32_t, int32_t) { return -1; }
    static int32_t flush(BspConnection*, bool) { return 0; }
    static constexpr devicelib::bsp::BspHost::ConnectionOps kOps{read, write, skip, flush};

    SessionConnection() {
        connection.ops = &kOps;
        all()[&connection] = this;
    }
    ~SessionConnection() { all().erase(&connection); }
};

struct RecordingProgress : IProgress {
    std::vector<std::pair<uint32_t, uint32_t>> steps;
    std::vector<std::string> messages;
    std::vector<std::pair<int32_t, int32_t>> images;
    // Reports with the reset flag are dropped, so steps holds just the word counts within an
    // image.
    void progress(uint32_t done, uint32_t total, bool reset) override {
        if (!reset) steps.push_back({done, total});
    }
    void message(const char* text) override { messages.push_back(text); }
    void setImage(int32_t index, int32_t count) override { images.push_back({index, count}); }
    bool isCancelled() override { return false; }
};

std::unique_ptr<ImageArchive::Image> archiveImage(uint32_t id, uint32_t version, uint32_t wordSize, uint32_t wordCount) {
    auto im = std::make_unique<ImageArchive::Image>();
    im->id = id;
    im->version = version;
    im->type = kImageType_MainCode;
    im->wordSize = wordSize;
    im->wordCount = wordCount;
    im->words.resize(size_t(wordSize) * wordCount);
    // The pattern depends on position and id, so shifted or swapped data shows up in a comparison.
    // Values wrap at a byte: for id 0, byte 37 is 259, stored as 3.
    for (size_t i = 0; i < im->words.size(); ++i) im->words[i] = uint8_t(i * 7 + id);
    return im;
}

// Moves the images into a single node in the order given, so a test can later find its first image
// at nodes[0]->images[0].
ImageArchive oneNode(std::vector<std::unique_ptr<ImageArchive::Image>> images) {
    ImageArchive a;
    a.nodes.push_back(std::make_unique<ImageArchive::Node>());
    for (auto& im : images) a.nodes[0]->images.push_back(std::move(im));
    return a;
}

simunit::UnitImage unitImage(uint32_t state, uint32_t version, uint32_t wordSize = 4) {
    simunit::UnitImage im;
    im.state = state;
    im.version = version;
    im.wordSize = wordSize;
    return im;
}

TEST(FletcherSums, WordSizes) {
    const uint8_t words[] = {1, 0, 0, 0, 2, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF};
    uint32_t s1, s2;
    fletcherSums(words, 3, 4, s1, s2);
    EXPECT_EQ(s1, 2u);            // 1 + 2 + 0xFFFFFFFF, modulo 2^32
    EXPECT_EQ(s2, 1u + 3u + 2u);
    fletcherSums(words, 2, 2, s1, s2);
    EXPECT_EQ(s1, 1u);
    EXPECT_EQ(s2, 2u);
    // Three-byte words are not summed: both results are set to 0, overwriting the values left by
    // the call before.
    fletcherSums(words, 4, 3, s1, s2);
    EXPECT_EQ(s1, 0u);
    EXPECT_EQ(s2, 0u);
}

TEST(UpdateSession, WholeRunAgainstTheUnit) {
    SessionConnection conn;
    conn.service.setWidths(1, 1, 2, 2);
    conn.service.addImage(unitImage(1, 5));
    conn.service.addImage(unitImage(1, 9, 2));
    conn.service.setNegotiation(1, 64);
    conn.service.setNextChunkWords(100);   // asks for more than the chunk size
    std::vector<std::unique_ptr<ImageArchive::Image>> images;
    images.push_back(archiveImage(0, 6, 4, 130));
    images.push_back(archiveImage(1, 8, 2, 10));   // older than the unit's
    images.push_back(archiveImage(7, 1, 4, 1));    // no such image on the unit
    ImageArchive archive = oneNode(std::move(images));
    UpdateOptions options;
    RecordingProgress progress;
    UUEResult result;
    // The return value counts archive images the unit does not have: here id 7. Image 1 is passed
    // over for its version and does not add to it.
    EXPECT_EQ(runArchiveUpdate(archive, result, &conn.connection, options, &progress), 1);

    const simunit::UnitImage written = conn.service.image(0);
    EXPECT_EQ(written.words, archive.nodes[0]->images[0]->words);
    EXPECT_EQ(written.chunks, 3u);   // 64, 64 and a short last chunk of 2
    EXPECT_TRUE(written.ended);
    EXPECT_EQ(conn.service.image(1).chunks, 0u);
    EXPECT_EQ(conn.service.sumMismatches(), 0u);
    EXPECT_TRUE(conn.service.finished());
    // One entry, index 0 of 1: the count covers the selected images, not the three in the archive.
    EXPECT_EQ(progress.images, (std::vector<std::pair<int32_t, int32_t>>{{0, 1}}));
    // One report before the first chunk, then one after each: 0, 64, 128 and 130 words.
    EXPECT_EQ(progress.steps, (std::vector<std::pair<uint32_t, uint32_t>>{{0, 130}, {64, 130}, {128, 130}, {130, 130}}));
    EXPECT_EQ(progress.messages.front(), "Preparing update");
    EXPECT_EQ(progress.messages.back(), "Ending update");
    // Two 4s read the unit's two image records; the single 5, 6, 9 group with three 7s belongs to
    // image 0, the only one written.
    EXPECT_EQ(conn.service.commands(), (Bytes{1, 3, 2, 4, 4, 5, 6, 7, 7, 7, 9, 10}));

    // allowOlder writes the older image too, and nothing is unknown now.
    SessionConnection again;
    again.service.addImage(unitImage(1, 5));
    again.service.addImage(unitImage(1, 9, 2));
    std::vector<std::unique_ptr<ImageArchive::Image>> two;
    two.push_back(archiveImage(1, 8, 2, 10));
    ImageArchive older = oneNode(std::move(two));
    options.allowOlder = 1;
    // The unit's image 0 has no counterpart in this archive, which does not count as unknown, so
    // the result is 0. The run also works without a progress object.
    EXPECT_EQ(runArchiveUpdate(older, result, &again.connection, options, nullptr), 0);
    EXPECT_EQ(again.service.image(1).words, older.nodes[0]->images[0]->words);
}

TEST(UpdateSession, SelectionRules) {
    // Selection needs no connection: it compares the candidates with the records placed in
    // session.images.
    UpdateEngine::Session session(nullptr);
    auto device = [](uint32_t state, uint32_t version, uint32_t type = 2, uint8_t flagB = 0) {
        DeviceImageRecord r;
        r.state = state;
        r.version = version;
        r.type = type;
        r.flagB = flagB;
        return r;
    };
    const struct {
        const char* name;
        DeviceImageRecord unit;
        uint32_t archiveVersion;
        UpdateOptions options;
        bool selected;
    } cases[] = {
        {"newer", device(1, 5), 6, {}, true},
        {"equal", device(1, 5), 5, {}, true},
        {"older", device(1, 5), 4, {}, false},
        {"older, allowed", device(1, 5), 4, {1}, true},
        {"state 3 never", device(3, 1), 9, {1}, false},
        {"state 4 always", device(4, 9), 1, {}, true},
        {"state 5 always", device(5, 9), 1, {}, true},
        {"user data", device(1, 1, 7), 9, {}, false},
        {"user data included", device(1, 9, 7), 1, {0, 0, 0, 1}, true},
        {"flag B", device(1, 1, 2, 1), 9, {}, false},
        {"flag B included", device(1, 1, 2, 1), 9, {0, 0, 1}, true},
        {"flag B included, older", device(1, 5, 2, 1), 4, {0, 0, 1}, false},
    };
    // The two include options differ: included user data is taken even when older (1 against 9),
    // while a flag B image still has to pass the version check. A candidate that is turned down is
    // not counted as unknown, hence 0 throughout.
    for (const auto& c : cases) {
        session.images = {{0, c.unit}};
        ImageArchive::Image im;
        im.version = c.archiveVersion;
        std::vector<const ImageArchive::Image*> candidates{&im}, selected;
        EXPECT_EQ(session.selectImages(candidates, selected, c.options), 0u) << c.name;
        EXPECT_EQ(selected.size(), c.selected ? 1u : 0u) << c.name;
    }
    // Forced images come first; an unknown id is reported.
    session.images = {{0, device(1, 1)}, {1, device(4, 1)}};
    ImageArchive::Image a, b, unknown;
    a.id = 0;
    a.version = 2;
    b.id = 1;
    unknown.id = 5;
    // The forced image b stands last among the candidates, yet must come out ahead of a, which is
    // merely newer.
    std::vector<const ImageArchive::Image*> candidates{&a, &unknown, &b}, selected;
    EXPECT_EQ(session.selectImages(candidates, selected, {}), 1u);
    EXPECT_EQ(selected, (std::vector<const ImageArchive::Image*>{&b, &a}));
}

TEST(UpdateSession, Failures) {
    UpdateOptions options;
    // Lets exceptions through, so each case can catch the type it expects; any other type escapes
    // and fails the test.
    auto run = [&](SessionConnection& conn, ImageArchive& archive) {
        UUEResult result;
        return runArchiveUpdate(archive, result, &conn.connection, options, nullptr);
    };
    auto single = [] {
        std::vector<std::unique_ptr<ImageArchive::Image>> v;
        v.push_back(archiveImage(0, 9, 4, 20));
        return oneNode(std::move(v));
    };

    {   // An archive without nodes fails.
        SessionConnection conn;
        ImageArchive empty;
        // Reported by return value, not by an exception, and before a single command goes out.
        EXPECT_EQ(run(conn, empty), int32_t(0x80000000));
        EXPECT_TRUE(conn.service.commands().empty());
    }
    {   // Protocol version 2: no begin is sent.
        SessionConnection conn;
        conn.service.setWidths(2, 1, 2, 2);
        ImageArchive a = single();
        try {
            run(conn, a);
            ADD_FAILURE();
        } catch (const UUEResultEx& e) {
            EXPECT_EQ(uint32_t(e.result.code), 0x80000003u);
        }
        EXPECT_EQ(conn.service.commands(), (Bytes{1}));
    }
    {   // A negative device result on a chunk; the session is not finished.
        SessionConnection conn;
        conn.service.addImage(unitImage(1, 1));
        // Command 7 carries a chunk. The exception keeps the unit's own number in deviceResult,
        // apart from the host's code.
        conn.service.failCommand(7, -33);
        ImageArchive a = single();
        try {
            run(conn, a);
            ADD_FAILURE();
        } catch (const DeviceException& e) {
            EXPECT_EQ(e.deviceResult, -33);
            EXPECT_EQ(e.code, 0x80000006u);
        }
        EXPECT_FALSE(conn.service.finished());
    }
    {   // Declined negotiation.
        SessionConnection conn;
        conn.service.addImage(unitImage(1, 1));
        conn.service.setNegotiation(0, 0);
        ImageArchive a = single();
        try {
            run(conn, a);
            ADD_FAILURE();
        } catch (const UpdateException& e) {
            EXPECT_EQ(e.code, 0x80000009u);
        }
    }
    {   // Word sizes that differ.
        SessionConnection conn;
        // Version 9 against 1 passes selection, so the run gets as far as comparing 4-byte words
        // with the unit's 2-byte ones.
        conn.service.addImage(unitImage(1, 1, 2));
        ImageArchive a = single();
        try {
            run(conn, a);
            ADD_FAILURE();
        } catch (const UpdateException& e) {
            EXPECT_STREQ(e.what(), "Image word size mismatch");
        }
    }
    {   // A chunk limit of no words.
        SessionConnection conn;
        conn.service.addImage(unitImage(1, 1));
        // The unit accepts the image but allows 0 words per chunk, so none of the 20 words could
        // ever be sent; the run has to throw.
        conn.service.setNegotiation(1, 0);
        ImageArchive a = single();
        EXPECT_THROW(run(conn, a), UpdateException);
    }
    {   // Words of three bytes carry sums of 0, which the unit accepts.
        SessionConnection conn;
        conn.service.addImage(unitImage(1, 1, 3));
        std::vector<std::unique_ptr<ImageArchive::Image>> v;
        v.push_back(archiveImage(0, 9, 3, 5));
        ImageArchive a = oneNode(std::move(v));
        EXPECT_EQ(run(conn, a), 0);
        EXPECT_EQ(conn.service.image(0).words, a.nodes[0]->images[0]->words);
    }
}

}  // namespace
