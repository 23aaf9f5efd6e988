/*
 * Resolves font families, reads their vertical metrics, and draws and measures UTF-16 text with
 * fontconfig, FreeType, HarfBuzz and Pango. g_text holds one shared runtime: ensureConfig and
 * ensureRuntime build it on first use, fontsChanged empties the caches that depend on the known
 * fonts, and the last shutdown releases it. Facts about names and faces sit apart in g_faces under
 * a lock. Text is converted to UTF-8 first; measuring tries a cache, then direct shaping of ASCII,
 * then a full Pango layout, while drawing goes through a layout and places it by the same metrics
 * and padding.
 */
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H
#include <hb.h>
#include <pango/pangocairo.h>
#include <pango/pangofc-fontmap.h>
#include <strings.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <new>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "Internal.h"

namespace platform::graphics {

// Values in font units. loaded means a reading was tried, ok that it worked, so a failure is
// remembered and not repeated. ok implies em > 0 and is checked before dividing by em.
struct FontMetrics {
    bool loaded = false;
    bool ok = false;
    uint16_t em = 0, ascent = 0, descent = 0, lineSpacing = 0;
};

struct FontFamily {
    std::string fcName;       // the name fontconfig knows it by
    std::u16string display;   // the name reported back
    std::array<FontMetrics, 4> metrics;
};

struct FontCollection {
    struct Entry {
        std::string family;   // as the file names it
        std::string fcName;   // the unique name it is registered under
    };
    std::vector<Entry> entries;
};

namespace {

// The names private faces are registered under: no installed font has one.
constexpr const char* kPrivateFamilyPrefix = "kasmo-private-";

// Lets primaryFonts be searched with a string_view without building a string; string and
// string_view hash alike, and equal_to<> completes the lookup.
struct StringHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

// Filled in step by step as needed and reset as a whole by releaseRuntime. It has no lock of its
// own, unlike g_faces.
struct TextRuntime {
    int users = 0;
    FcConfig* config = nullptr;
    PangoFontMap* fontMap = nullptr;
    // Measuring has its own context and layout, so the transform drawString takes from its target
    // does not reach measured sizes.
    PangoContext* measure = nullptr;
    PangoLayout* measureLayout = nullptr;
    PangoContext* draw = nullptr;
    PangoLayout* drawLayout = nullptr;
    FT_Library ft = nullptr;
    // Files were added since the font map last heard of them: it is told
    // once, before its next use, not once per file.
    bool fontsPending = false;
    int privateCounter = 0;
    std::unordered_map<std::string, RectF> measured;
    // The primary font of each description measured on the fast path.
    std::unordered_map<std::string, PangoFont*, StringHash, std::equal_to<>> primaryFonts;
    hb_buffer_t* shapeBuffer = nullptr;
};

// Reaching this count empties the whole measured cache; entries are not dropped one by one.
constexpr size_t kMeasuredLimit = 4096;

TextRuntime g_text;
bool g_shareProcessConfig = false;

// Every draw context makes its own family object, so what fontconfig and the
// font files say is kept here for the process, per name and per face, until
// the fonts change. The lock makes the families of other threads safe.
struct ResolvedName {
    std::string fcName;
    std::u16string display;
};
struct FaceCache {
    std::mutex lock;
    // An empty optional records a name that was looked up and not found.
    std::unordered_map<std::string, std::optional<ResolvedName>> names;
    std::unordered_map<std::string, std::array<FontMetrics, 4>> metrics;
    uint64_t fileOpens = 0;
};

FaceCache g_faces;

void forgetFaces() {
    std::lock_guard<std::mutex> hold(g_faces.lock);
    g_faces.names.clear();
    g_faces.metrics.clear();
}

// Joins surrogate pairs and replaces a lone surrogate with U+FFFD, so the result is valid UTF-8.
// D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, written as F0 9F 98 80. A pair cut by
// the end of the text counts as lone.
std::string toUtf8(const char16_t* s, int length) {
    std::string out;
    if (!s) return out;
    out.reserve(static_cast<size_t>(length));
    for (int i = 0; i < length; ++i) {
        uint32_t c = s[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < length && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        if (c < 0x80) {
            out += char(c);
        } else if (c < 0x800) {
            out += char(0xC0 | (c >> 6));
            out += char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += char(0xE0 | (c >> 12));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        } else {
            out += char(0xF0 | (c >> 18));
            out += char(0x80 | ((c >> 12) & 0x3F));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// Input that is not valid UTF-8 gives a null from GLib and so an empty string.
std::u16string toUtf16(const std::string& s) {
    std::u16string out;
    glong n = 0;
    gunichar2* w = g_utf8_to_utf16(s.c_str(), -1, nullptr, &n, nullptr);
    if (w) out.assign(reinterpret_cast<const char16_t*>(w), static_cast<size_t>(n));
    g_free(w);
    return out;
}

// Enough to add font files: a font map made later reads them with the rest.
bool ensureConfig() {
    // Both branches yield one reference, which releaseRuntime gives back with FcConfigDestroy.
    if (!g_text.config) g_text.config = g_shareProcessConfig ? FcConfigReference(nullptr) : FcInitLoadConfigAndFonts();
    return g_text.config != nullptr;
}

// Builds the runtime or, once the font map exists, only passes on pending font changes. If a step
// fails, the parts already made stay in g_text and the next call carries on from them.
bool ensureRuntime() {
    if (g_text.fontMap) {
        if (g_text.fontsPending) {
            g_text.fontsPending = false;
            // The font map drops what it cached; the two layouts hold results of their own and
            // have to be told separately.
            pango_fc_font_map_config_changed(PANGO_FC_FONT_MAP(g_text.fontMap));
            pango_layout_context_changed(g_text.measureLayout);
            pango_layout_context_changed(g_text.drawLayout);
        }
        return true;
    }
    if (!ensureConfig()) return false;
    if (!g_text.ft && FT_Init_FreeType(&g_text.ft) != 0) return false;
    // The FreeType backend is asked for by name because the PANGO_FC_FONT_MAP casts need a
    // fontconfig map.
    g_text.fontMap = pango_cairo_font_map_new_for_font_type(CAIRO_FONT_TYPE_FT);
    if (!g_text.fontMap) return false;
    pango_fc_font_map_set_config(PANGO_FC_FONT_MAP(g_text.fontMap), g_text.config);
    cairo_font_options_t* options = cairo_font_options_create();
    // Unhinted metrics: measured widths scale with the size and match drawing.
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
    cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
    for (PangoContext** c : {&g_text.measure, &g_text.draw}) {
        *c = pango_font_map_create_context(g_text.fontMap);
        pango_cairo_context_set_font_options(*c, options);
    }
    cairo_font_options_destroy(options);
    g_text.measureLayout = pango_layout_new(g_text.measure);
    g_text.drawLayout = pango_layout_new(g_text.draw);
    return true;
}

void dropPrimaryFonts();

// Called after fonts are added, since names, metrics, sizes and loaded fonts may all come out
// differently now. Takes g_faces.lock through forgetFaces, so it must not be called with that lock
// held.
void fontsChanged() {
    forgetFaces();
    g_text.measured.clear();
    dropPrimaryFonts();
    if (g_text.fontMap) g_text.fontsPending = true;
}

void dropPrimaryFonts() {
    for (auto& entry : g_text.primaryFonts) {
        if (entry.second) g_object_unref(entry.second);
    }
    g_text.primaryFonts.clear();
}

// Goes from users to used: fonts and layouts, their contexts, the font map, then the configuration
// and FreeType. The user count is carried over the reset.
void releaseRuntime() {
    forgetFaces();
    dropPrimaryFonts();
    if (g_text.shapeBuffer) hb_buffer_destroy(g_text.shapeBuffer);
    if (g_text.measureLayout) g_object_unref(g_text.measureLayout);
    if (g_text.drawLayout) g_object_unref(g_text.drawLayout);
    if (g_text.measure) g_object_unref(g_text.measure);
    if (g_text.draw) g_object_unref(g_text.draw);
    if (g_text.fontMap) {
        // Drops the map's caches, which hold the configuration.
        pango_fc_font_map_shutdown(PANGO_FC_FONT_MAP(g_text.fontMap));
        g_object_unref(g_text.fontMap);
    }
    if (g_text.config) FcConfigDestroy(g_text.config);
    if (g_text.ft) FT_Done_FreeType(g_text.ft);
    int users = g_text.users;
    g_text = TextRuntime{};
    g_text.users = users;
}

// Lists the family names left in a pattern for name once fontconfig's rules have run. The strings
// belong to the pattern, so they are copied before it is destroyed.
std::vector<std::string> substitutedFamilies(const char* name) {
    std::vector<std::string> out;
    FcPattern* p = FcPatternCreate();
    FcPatternAddString(p, FC_FAMILY, reinterpret_cast<const FcChar8*>(name));
    FcConfigSubstitute(g_text.config, p, FcMatchPattern);
    FcChar8* s = nullptr;
    for (int i = 0; FcPatternGetString(p, FC_FAMILY, i, &s) == FcResultMatch; ++i) {
        out.emplace_back(reinterpret_cast<const char*>(s));
    }
    FcPatternDestroy(p);
    return out;
}

// A font can carry several family names, such as one per language, so they are compared in turn,
// ignoring case. actual receives the font's own spelling and is left alone when nothing matches.
bool installedFamily(const char* name, std::string* actual) {
    FcPattern* p = FcPatternCreate();
    FcPatternAddString(p, FC_FAMILY, reinterpret_cast<const FcChar8*>(name));
    FcObjectSet* os = FcObjectSetBuild(FC_FAMILY, nullptr);
    FcFontSet* set = FcFontList(g_text.config, p, os);
    bool found = false;
    if (set) {
        for (int i = 0; i < set->nfont && !found; ++i) {
            FcChar8* s = nullptr;
            for (int k = 0; FcPatternGetString(set->fonts[i], FC_FAMILY, k, &s) == FcResultMatch; ++k) {
                if (strcasecmp(reinterpret_cast<const char*>(s), name) == 0) {
                    if (actual) *actual = reinterpret_cast<const char*>(s);
                    found = true;
                    break;
                }
            }
        }
        FcFontSetDestroy(set);
    }
    FcObjectSetDestroy(os);
    FcPatternDestroy(p);
    return found;
}

// A name the configuration aliases to an installed family: its substitution
// brings in an installed family that the substitution of a name nobody
// aliases does not.
bool aliasedFamily(const char* name) {
    // If name turns into name, A, B and the unknown one into itself, B, only A is left to test: B
    // is a fallback any name would get. A must also be installed for the alias to count.
    std::vector<std::string> base = substitutedFamilies("kasmo-no-such-family");
    std::vector<std::string> mine = substitutedFamilies(name);
    for (const std::string& f : mine) {
        if (strcasecmp(f.c_str(), name) == 0) continue;
        if (std::find(base.begin(), base.end(), f) != base.end()) continue;
        if (installedFamily(f.c_str(), nullptr)) return true;
    }
    return false;
}

// The size is absolute, in pixels times PANGO_SCALE, so 12 becomes 12288 and no DPI enters. The
// caller frees the result.
PangoFontDescription* describe(const Font& font) {
    PangoFontDescription* d = pango_font_description_new();
    pango_font_description_set_family(d, font.family->fcName.c_str());
    pango_font_description_set_absolute_size(d, font.emSize * PANGO_SCALE);
    pango_font_description_set_weight(d, (font.style & FontStyleBold) ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
    pango_font_description_set_style(d, (font.style & FontStyleItalic) ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
    return d;
}

// Has fontconfig pick the closest face for family and style, then reads the vertical metrics from
// its file. Needs the configuration and FreeType in g_text, and g_faces.lock held for fileOpens.
// loaded is set first, so each early return hands back a failure that can be cached.
FontMetrics readMetrics(const std::string& fcName, int style) {
    FontMetrics m;
    m.loaded = true;
    FcPattern* p = FcPatternCreate();
    FcPatternAddString(p, FC_FAMILY, reinterpret_cast<const FcChar8*>(fcName.c_str()));
    FcPatternAddInteger(p, FC_WEIGHT, (style & FontStyleBold) ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
    FcPatternAddInteger(p, FC_SLANT, (style & FontStyleItalic) ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
    FcConfigSubstitute(g_text.config, p, FcMatchPattern);
    FcDefaultSubstitute(p);
    FcResult result;
    FcPattern* match = FcFontMatch(g_text.config, p, &result);
    FcPatternDestroy(p);
    if (!match) return m;
    FcChar8* file = nullptr;
    int index = 0;
    FT_Face face = nullptr;
    // file belongs to match, so the face is opened before match is destroyed.
    if (FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch) {
        FcPatternGetInteger(match, FC_INDEX, 0, &index);
        ++g_faces.fileOpens;
        if (FT_New_Face(g_text.ft, reinterpret_cast<const char*>(file), index, &face) != 0) face = nullptr;
    }
    FcPatternDestroy(match);
    if (!face) return m;
    auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
    auto* hhea = static_cast<TT_HoriHeader*>(FT_Get_Sfnt_Table(face, FT_SFNT_HHEA));
    if (face->units_per_EM > 0) {
        m.em = face->units_per_EM;
        // The usWin values come first; version 0xFFFF marks a font without a usable OS/2 table.
        // Otherwise FreeType's ascender and descender serve, the descender being negative below
        // the baseline and so negated.
        if (os2 && os2->version != 0xFFFF && os2->usWinAscent + os2->usWinDescent > 0) {
            m.ascent = os2->usWinAscent;
            m.descent = os2->usWinDescent;
        } else {
            m.ascent = static_cast<uint16_t>(std::max<int>(0, face->ascender));
            m.descent = static_cast<uint16_t>(std::max<int>(0, -face->descender));
        }
        // Spacing is at least ascent plus descent: 1900 + 500 = 2400, but hhea values of 1900,
        // -500 and a gap of 100 make 2500, and the larger wins. The cap keeps it within 16 bits.
        int spacing = m.ascent + m.descent;
        if (hhea) spacing = std::max(spacing, hhea->Ascender - hhea->Descender + hhea->Line_Gap);
        m.lineSpacing = static_cast<uint16_t>(std::min(spacing, 0xFFFF));
        m.ok = true;
    }
    FT_Done_Face(face);
    return m;
}

// Looks in the family, then in g_faces, and opens the font file only if both lack the slot. The
// lock is held while reading, so threads asking for the same face do not open it twice. The
// returned reference points into the family and lives as long as it does. ensureRuntime must have
// succeeded before.
const FontMetrics& metricsOf(FontFamily* family, int style) {
    const size_t slot = static_cast<size_t>(style & 3);
    FontMetrics& m = family->metrics[slot];
    if (m.loaded) return m;
    std::lock_guard<std::mutex> hold(g_faces.lock);
    auto [entry, added] = g_faces.metrics.try_emplace(family->fcName);
    FontMetrics& shared = entry->second[slot];
    if (!shared.loaded) shared = readMetrics(family->fcName, static_cast<int>(slot));
    m = shared;
    return m;
}

// The layout is reused between calls, so the settings drawString changes are put back here;
// otherwise an ellipsis or a wrap width would carry over to the next text.
PangoLayout* layoutFor(PangoLayout* layout, const std::string& text, const Font& font) {
    PangoFontDescription* d = describe(font);
    pango_layout_set_font_description(layout, d);
    pango_font_description_free(d);
    pango_layout_set_text(layout, text.data(), static_cast<int>(text.size()));
    pango_layout_set_width(layout, -1);
    pango_layout_set_wrap(layout, PANGO_WRAP_WORD);
    pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_NONE);
    pango_layout_set_single_paragraph_mode(layout, FALSE);
    return layout;
}

// Width of ASCII text shaped with the primary font alone; false when a
// character needs another font (the layout then does the fallback).
bool asciiWidth(std::string_view fontKey, const std::string& utf8, const Font& font, float* width) {
    // Tabs, line breaks and other control characters need real layout, and bytes from 0x80 up
    // belong to non-ASCII characters.
    for (unsigned char c : utf8) {
        if (c >= 0x80 || c < 0x20) return false;
    }
    auto found = g_text.primaryFonts.find(fontKey);
    if (found == g_text.primaryFonts.end()) found = g_text.primaryFonts.emplace(std::string(fontKey), nullptr).first;
    // The map owns one reference on the font until dropPrimaryFonts. A null entry is a load that
    // failed and is tried again on the next call.
    PangoFont*& primary = found->second;
    if (!primary) {
        PangoFontDescription* d = describe(font);
        primary = pango_font_map_load_font(g_text.fontMap, g_text.measure, d);
        pango_font_description_free(d);
        if (!primary) return false;
    }
    hb_font_t* hb = pango_font_get_hb_font(primary);
    if (!hb) return false;
    if (!g_text.shapeBuffer) g_text.shapeBuffer = hb_buffer_create();
    hb_buffer_t* buffer = g_text.shapeBuffer;
    // The buffer is shared, and the reset clears direction, script and language as well as the
    // text, so they are set again each time.
    hb_buffer_reset(buffer);
    hb_buffer_add_utf8(buffer, utf8.data(), static_cast<int>(utf8.size()), 0, static_cast<int>(utf8.size()));
    hb_buffer_set_direction(buffer, HB_DIRECTION_LTR);
    hb_buffer_set_script(buffer, HB_SCRIPT_LATIN);
    hb_buffer_set_language(buffer, hb_language_from_string("en", -1));
    hb_shape(hb, buffer, nullptr, 0);
    unsigned count = 0;
    const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buffer, &count);
    const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buffer, &count);
    int64_t advance = 0;
    for (unsigned i = 0; i < count; ++i) {
        // Glyph 0 means the font lacks the character. *width has not been written yet, so the
        // caller can turn to the layout.
        if (info[i].codepoint == 0) return false;
        // Advances are in Pango units: 6144 + 7168 = 13312 makes 13.0 pixels.
        advance += pos[i].x_advance;
    }
    *width = static_cast<float>(advance) / PANGO_SCALE;
    return true;
}

// With em 2048 and ascent 1536, size 16 gives 12 pixels. Without metrics the em size stands in.
float fontAscentPixels(const Font& font) {
    const FontMetrics& m = metricsOf(font.family, font.style);
    return m.ok ? font.emSize * m.ascent / m.em : font.emSize;
}

}  // namespace

// Only counts a user; the runtime is built when fonts or text are first used. Each success is to
// be paired with one shutdown.
Status startup() {
    if (!available()) return Status::NotAvailable;
    ++g_text.users;
    return Status::Ok;
}

// The last user's call releases the runtime; a call too many is ignored, so the count stays at
// zero.
void shutdown() {
    if (g_text.users == 0) return;
    if (--g_text.users == 0) releaseRuntime();
}

// Takes effect when the next configuration is made; one already held is kept until releaseRuntime.
void shareProcessFontConfig(bool on) { g_shareProcessConfig = on; }

Status newPrivateFontCollection(FontCollection** out) {
    if (!out) return Status::InvalidParameter;
    *out = nullptr;
    if (!available()) return Status::NotAvailable;
    *out = new (std::nothrow) FontCollection;
    return *out ? Status::Ok : Status::OutOfMemory;
}

// Frees the name list only. The faces stay registered in the configuration, and families made from
// the collection have their own copy of the name.
void deletePrivateFontCollection(FontCollection* collection) { delete collection; }

Status privateAddFontFile(FontCollection* collection, const char* path) {
    if (!collection || !path) return Status::InvalidParameter;
    if (!ensureConfig()) return Status::GenericError;
    FcFontSet* scanned = FcFontSetCreate();
    // Scanning the file is most of adding it: the faces the process set
    // already holds from it (addProcessFontFile) are taken from there.
    if (FcFontSet* held = FcConfigGetFonts(g_text.config, FcSetApplication)) {
        for (int i = 0; i < held->nfont; ++i) {
            FcPattern* face = held->fonts[i];
            FcChar8* file = nullptr;
            FcChar8* family = nullptr;
            if (FcPatternGetString(face, FC_FILE, 0, &file) != FcResultMatch ||
                std::strcmp(reinterpret_cast<const char*>(file), path) != 0)
                continue;
            // Copies registered by an earlier call come from the same file but carry a made-up
            // name; reusing them would lose the real family name.
            if (FcPatternGetString(face, FC_FAMILY, 0, &family) == FcResultMatch &&
                std::strncmp(reinterpret_cast<const char*>(family), kPrivateFamilyPrefix,
                             std::strlen(kPrivateFamilyPrefix)) == 0)
                continue;
            // Destroying scanned drops a reference on each face, so a borrowed face gets an extra
            // one first, given back at once if adding fails.
            FcPatternReference(face);
            if (!FcFontSetAdd(scanned, face)) FcPatternDestroy(face);
        }
    }
    if (scanned->nfont == 0) {
        int count = 0;
        FcFreeTypeQueryAll(reinterpret_cast<const FcChar8*>(path), static_cast<unsigned>(-1), nullptr, &count, scanned);
    }
    // Neither the application set nor a scan gave a face, so path is not a font that can be read.
    if (scanned->nfont == 0) {
        FcFontSetDestroy(scanned);
        return Status::InvalidParameter;
    }
    if (!FcConfigGetFonts(g_text.config, FcSetApplication)) {
        // The application set comes into being with the first added file;
        // a file that is no font creates it and adds nothing.
        FcConfigAppFontAddFile(g_text.config, reinterpret_cast<const FcChar8*>("/dev/null"));
    }
    FcFontSet* app = FcConfigGetFonts(g_text.config, FcSetApplication);
    if (!app) {
        FcFontSetDestroy(scanned);
        return Status::GenericError;
    }
    // Each face is registered again under a name no installed font has, so
    // that the private file wins over an installed family of the same name
    // while fallback glyphs still come from the installed fonts.
    for (int i = 0; i < scanned->nfont; ++i) {
        FcPattern* face = scanned->fonts[i];
        FcChar8* family = nullptr;
        if (FcPatternGetString(face, FC_FAMILY, 0, &family) != FcResultMatch) continue;
        std::string familyName = reinterpret_cast<const char*>(family);
        std::string fcName;
        // Files of one family share a private name, so matching can choose among them by weight
        // and slant: a regular and a bold file of one family both go under kasmo-private-1, and
        // the next family gets kasmo-private-2.
        for (const FontCollection::Entry& e : collection->entries) {
            if (e.family == familyName) fcName = e.fcName;
        }
        if (fcName.empty()) {
            fcName = kPrivateFamilyPrefix + std::to_string(++g_text.privateCounter);
            collection->entries.push_back({familyName, fcName});
        }
        FcPattern* copy = FcPatternDuplicate(face);
        // The language list runs parallel to the family names, so it goes when they are replaced.
        FcPatternDel(copy, FC_FAMILY);
        FcPatternDel(copy, FC_FAMILYLANG);
        FcPatternAddString(copy, FC_FAMILY, reinterpret_cast<const FcChar8*>(fcName.c_str()));
        // The set takes over the copy unless adding fails.
        if (!FcFontSetAdd(app, copy)) FcPatternDestroy(copy);
    }
    FcFontSetDestroy(scanned);
    fontsChanged();
    return Status::Ok;
}

// Registers the file under its own family names. Given the same path later, privateAddFontFile
// finds these faces and need not scan the file.
Status addProcessFontFile(const char* path) {
    if (!path) return Status::InvalidParameter;
    if (!available()) return Status::NotAvailable;
    if (!ensureConfig()) return Status::GenericError;
    if (!FcConfigAppFontAddFile(g_text.config, reinterpret_cast<const FcChar8*>(path))) {
        return Status::InvalidParameter;
    }
    fontsChanged();
    return Status::Ok;
}

Status createFontFamilyFromName(const char16_t* name, FontCollection* collection, FontFamily** out) {
    if (!out) return Status::InvalidParameter;
    *out = nullptr;
    if (!name) return Status::InvalidParameter;
    if (!available()) return Status::NotAvailable;
    if (!ensureRuntime()) return Status::GenericError;
    size_t n = 0;
    while (name[n]) ++n;
    std::string utf8 = toUtf8(name, static_cast<int>(n));
    if (utf8.empty()) return Status::FontFamilyNotFound;
    auto family = std::unique_ptr<FontFamily>(new (std::nothrow) FontFamily);
    if (!family) return Status::OutOfMemory;
    // A collection is searched alone: a name it lacks is not looked for among the installed fonts.
    if (collection) {
        for (const FontCollection::Entry& e : collection->entries) {
            if (strcasecmp(e.family.c_str(), utf8.c_str()) == 0) {
                family->fcName = e.fcName;
                family->display = toUtf16(e.family);
                *out = family.release();
                return Status::Ok;
            }
        }
        return Status::FontFamilyNotFound;
    }
    std::optional<ResolvedName> resolved;
    {
        // Held over the fontconfig search too, so two threads do not resolve one name twice. The
        // key is the name as asked for, so a spelling that differs in case gets its own entry.
        std::lock_guard<std::mutex> hold(g_faces.lock);
        auto found = g_faces.names.find(utf8);
        if (found != g_faces.names.end()) {
            resolved = found->second;
        } else {
            std::string actual;
            if (installedFamily(utf8.c_str(), &actual)) {
                resolved = ResolvedName{actual, toUtf16(actual)};
            } else if (aliasedFamily(utf8.c_str())) {
                // An alias keeps the requested name, both to report back and to hand to
                // fontconfig, whose substitution then leads to the real font.
                resolved = ResolvedName{utf8, std::u16string(name, n)};
            }
            g_faces.names.emplace(utf8, resolved);
        }
    }
    if (!resolved) return Status::FontFamilyNotFound;
    family->fcName = std::move(resolved->fcName);
    family->display = std::move(resolved->display);
    *out = family.release();
    return Status::Ok;
}

void deleteFontFamily(FontFamily* family) { delete family; }

uint64_t fontFileOpensForTesting() {
    std::lock_guard<std::mutex> hold(g_faces.lock);
    return g_faces.fileOpens;
}

Status getFamilyName(const FontFamily* family, std::u16string* name) {
    if (!family || !name) return Status::InvalidParameter;
    *name = family->display;
    return Status::Ok;
}

namespace {

// Takes the field as a member pointer, so the four getters share their checks. ensureRuntime comes
// first because metricsOf may need FreeType and the configuration. Results are in font units; size
// / em turns them into pixels.
Status metric(FontFamily* family, int style, uint16_t FontMetrics::*field, uint16_t* units) {
    if (!family || !units) return Status::InvalidParameter;
    if (!ensureRuntime()) return Status::GenericError;
    const FontMetrics& m = metricsOf(family, style);
    if (!m.ok) return Status::GenericError;
    *units = m.*field;
    return Status::Ok;
}

}  // namespace

Status getEmHeight(FontFamily* f, int style, uint16_t* u) { return metric(f, style, &FontMetrics::em, u); }
Status getCellAscent(FontFamily* f, int style, uint16_t* u) { return metric(f, style, &FontMetrics::ascent, u); }
Status getCellDescent(FontFamily* f, int style, uint16_t* u) { return metric(f, style, &FontMetrics::descent, u); }
Status getLineSpacing(FontFamily* f, int style, uint16_t* u) {
    return metric(f, style, &FontMetrics::lineSpacing, u);
}

Status drawString(Graphics* g, const char16_t* text, int length, const Font& font, const RectF& box,
                  const StringFormat* format, Argb brush) {
    if (!g || !g->cr || !font.family || (!text && length > 0) || font.emSize <= 0) {
        return Status::InvalidParameter;
    }
    if (length <= 0) return Status::Ok;
    if (!ensureRuntime()) return Status::GenericError;
    std::string utf8 = toUtf8(text, length);
    // Blank margin on the left and right; measureString adds the same two.
    const float pad = font.emSize / 6;
    const float ascent = fontAscentPixels(font);
    // A box with neither width nor height is just a position: no clip, wrap or trimming.
    const bool bounded = box.width != 0 || box.height != 0;
    cairo_t* cr = g->cr;
    cairo_save(cr);
    pango_cairo_update_context(cr, g_text.draw);
    PangoLayout* layout = layoutFor(g_text.drawLayout, utf8, font);
    PangoLayoutLine* onlyLine = nullptr;
    if (bounded) {
        cairo_new_path(cr);
        cairo_rectangle(cr, box.x, box.y, box.width, box.height);
        cairo_clip(cr);
        // For width 100 and size 12, pad is 2 and avail is 96 * 1024 = 98304. The floor of zero
        // matters because Pango takes a negative width as no limit.
        const int avail = static_cast<int>(std::max(0.0f, box.width - 2 * pad) * PANGO_SCALE);
        const bool noWrap = format && (format->flags & StringFormatFlagsNoWrap);
        const StringTrimming trim = format ? format->trimming : StringTrimming::Character;
        pango_layout_set_width(layout, avail);
        // Single paragraph mode stops line breaks in the text from starting new lines. An ellipsis
        // needs the width; with None the line runs on and the clip cuts it.
        if (noWrap) {
            pango_layout_set_single_paragraph_mode(layout, TRUE);
            if (trim == StringTrimming::EllipsisCharacter) {
                pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
            } else if (trim == StringTrimming::None) {
                pango_layout_set_width(layout, -1);
            } else {
                // Cut at the last whole character (or word) that fits.
                pango_layout_set_wrap(layout, trim == StringTrimming::Word ? PANGO_WRAP_WORD_CHAR : PANGO_WRAP_CHAR);
                // The text is wrapped at the box width and only its first line shown. The layout
                // owns that line, so it must not change before the line is drawn.
                onlyLine = pango_layout_get_line_readonly(layout, 0);
            }
        }
    }
    // Puts the first baseline at box.y + ascent: with an ascent of 12 and a Pango baseline of 14,
    // top is box.y - 2. A lone line is positioned by its baseline and needs no such correction.
    const double top = box.y + ascent - pango_layout_get_baseline(layout) / double(PANGO_SCALE);
    cairo_set_source_rgba(cr, ((brush >> 16) & 255) / 255.0, ((brush >> 8) & 255) / 255.0, (brush & 255) / 255.0,
                          (brush >> 24) / 255.0);
    if (onlyLine) {
        cairo_move_to(cr, box.x + pad, box.y + ascent);
        pango_cairo_show_layout_line(cr, onlyLine);
    } else {
        cairo_move_to(cr, box.x + pad, top);
        pango_cairo_show_layout(cr, layout);
    }
    cairo_restore(cr);
    return Status::Ok;
}

// g is only checked; its transform does not affect the result, which is in the same unit as
// emSize.
Status measureString(Graphics* g, const char16_t* text, int length, const Font& font, RectF* box) {
    if (!g || !g->cr || !font.family || !box || (!text && length > 0) || font.emSize <= 0) {
        return Status::InvalidParameter;
    }
    *box = RectF{};
    if (length <= 0) return Status::Ok;
    if (!ensureRuntime()) return Status::GenericError;
    std::string utf8 = toUtf8(text, length);
    // Widgets measure the same labels at every redraw: shaping is the cost,
    // so measured boxes are kept per font and text.
    // Font part: name, NUL, style, size bits, NUL; then the text.
    std::string key = font.family->fcName;
    key += '\0';
    key += char('0' + (font.style & 3));
    char sizeBits[sizeof(float)];
    std::memcpy(sizeBits, &font.emSize, sizeof sizeBits);
    key.append(sizeBits, sizeof sizeBits);
    key += '\0';
    // The prefix up to here names the font alone and serves asciiWidth as its key into
    // primaryFonts.
    const size_t fontPart = key.size();
    key += utf8;
    if (auto hit = g_text.measured.find(key); hit != g_text.measured.end()) {
        *box = hit->second;
        return Status::Ok;
    }
    const FontMetrics& m = metricsOf(font.family, font.style);
    float advance = 0;
    if (asciiWidth(std::string_view(key).substr(0, fontPart), utf8, font, &advance)) {
        // An advance of 30 at size 12 gives a width of 30 + 2 * 2 = 34; line spacing 2400 and em
        // 2048 give a height of 14.0625.
        box->width = advance + 2 * (font.emSize / 6);
        box->height = m.ok ? font.emSize * m.lineSpacing / m.em : font.emSize;
    } else {
        PangoLayout* layout = layoutFor(g_text.measureLayout, utf8, font);
        PangoRectangle logical;
        pango_layout_get_extents(layout, nullptr, &logical);
        // Height is the line count times the family's own spacing, so fallback fonts do not make
        // the box taller; Pango's height is used only without metrics.
        const float lines = static_cast<float>(pango_layout_get_line_count(layout));
        box->width = logical.width / float(PANGO_SCALE) + 2 * (font.emSize / 6);
        box->height = m.ok ? lines * font.emSize * m.lineSpacing / m.em : logical.height / float(PANGO_SCALE);
    }
    if (g_text.measured.size() >= kMeasuredLimit) g_text.measured.clear();
    g_text.measured.emplace(std::move(key), *box);
    return Status::Ok;
}

}  // namespace platform::graphics
