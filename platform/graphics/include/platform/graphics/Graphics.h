#pragma once

// A flat 2-D graphics interface in the manner of the one the toolkit was
// designed on: graphics objects over bitmaps, saved states, clips by
// rectangle and path, world transforms, smoothing, pens, brushes, paths,
// images, cached bitmaps, text with trimming, font families with their
// metrics and a private font collection. Drawn with Cairo, text through
// Pango (fontconfig, HarfBuzz), PNG through libpng.
//
// Pixel model: pixels are 32-bit 0xAARRGGBB values with straight (not
// premultiplied) alpha. Pixel centres lie on integer coordinates for strokes
// (a 1-pixel line with square caps from (0,0) to (9,0) covers the pixels 0..9
// of row 0; flat caps end on the end points' centres) and
// fills cover the area between edges (a fill of (0,0,10,10) covers 100 pixels).
// Pens thinner than one pixel draw one pixel wide.
//
// Every call returns a Status; nothing throws. Single-threaded: one thread
// (the UI thread) uses the whole interface.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform::graphics {

enum class Status {
    Ok = 0,
    GenericError,
    InvalidParameter,
    OutOfMemory,
    NotAvailable,         // graphics turned off (see setAvailableForTesting)
    FontFamilyNotFound,
    UnknownImageFormat,
};

using Argb = uint32_t;  // 0xAARRGGBB, straight alpha

struct PointF { float x = 0, y = 0; };
struct RectF { float x = 0, y = 0, width = 0, height = 0; };
struct Rect { int x = 0, y = 0, width = 0, height = 0; };

// Affine matrix: x' = m11 x + m21 y + dx, y' = m12 x + m22 y + dy.
struct Matrix {
    float m11 = 1, m12 = 0, m21 = 0, m22 = 1, dx = 0, dy = 0;
};
enum class MatrixOrder { Prepend, Append };

enum class SmoothingMode { None, AntiAlias };
enum class InterpolationMode { NearestNeighbor, Bilinear, HighQualityBicubic };
// Kept and handed back; text is always drawn with grey-scale antialiasing
// (no sub-pixel rendering).
enum class TextRenderingHint { SystemDefault, AntiAlias, ClearTypeGridFit };
enum class CombineMode { Replace, Intersect, Exclude };
enum class FillMode { Alternate, Winding };
enum class LineCap { Flat, Square, Round };
enum class LineJoin { Miter, Bevel, Round, MiterClipped };

// A solid pen. Width is in world units.
struct Pen {
    Argb color = 0xFF000000;
    float width = 1;
    LineCap startCap = LineCap::Flat;
    LineCap endCap = LineCap::Flat;
    LineJoin join = LineJoin::Miter;
};

enum FontStyle : int { FontStyleRegular = 0, FontStyleBold = 1, FontStyleItalic = 2 };

enum StringFormatFlags : int { StringFormatFlagsNoWrap = 0x1000 };
enum class StringTrimming { None, Character, Word, EllipsisCharacter };
struct StringFormat {
    int flags = 0;
    StringTrimming trimming = StringTrimming::Character;
};
// The generic default format.
inline StringFormat genericDefaultStringFormat() { return StringFormat{}; }

struct Bitmap;
struct CachedBitmap;
struct Graphics;
struct Path;
struct FontFamily;
struct FontCollection;
using GraphicsState = uint32_t;

// ---- availability and lifetime ----------------------------------------------
// Whether the graphics library is present. Always true here; tests turn it
// off to run the code paths of a machine without it.
bool available();
void setAvailableForTesting(bool on);

// Counted start-up and shut-down of the library (fonts, caches).
Status startup();
void shutdown();
// From the text's next start on, it works in the process's font
// configuration (the toolkit's, read once for the process; private and
// process fonts are added to it) instead of reading one of its own each
// start. The program shares; tests and benchmarks that change
// FONTCONFIG_FILE between starts keep their own.
void shareProcessFontConfig(bool on);

// ---- bitmaps ------------------------------------------------------------------
// A bitmap over the caller's pixels (borrowed, stride bytes per row, at least
// width * 4). The bitmap keeps a premultiplied copy it draws from and into;
// the caller's pixels are read at creation and written by syncBitmapPixels.
Status createBitmapFromScan0(int width, int height, int stride, Argb* scan0, Bitmap** out);
// The same over pixels the caller has just cleared (calloc'd, all zero):
// they are not read, and their untouched pages stay unmapped.
Status createBitmapFromClearedScan0(int width, int height, int stride, Argb* scan0, Bitmap** out);
// A bitmap with pixels of its own, all transparent black.
Status createBitmap(int width, int height, Bitmap** out);
// A new bitmap with its own pixels holding a copy of rect of the source.
Status cloneBitmapArea(Bitmap* source, int x, int y, int width, int height, Bitmap** out);
Status getImageSize(const Bitmap* bitmap, int* width, int* height);
// Writes what was drawn into the bitmap back to the pixels it was created
// over (or its own), un-premultiplied.
Status syncBitmapPixels(Bitmap* bitmap);
// The same for the part of area inside the bitmap only: a window copying its
// damaged rectangles need not convert the rest.
Status syncBitmapPixels(Bitmap* bitmap, const Rect& area);
// What was drawn into area (inside the bitmap) when every pixel of it is
// opaque or clear (all zero), where premultiplied and straight pixels are the
// same: the drawing rows themselves, stride bytes apart, valid until the next
// drawing into the bitmap, without the conversion and the writing
// syncBitmapPixels does. Null when a pixel of area is translucent, or area is
// empty.
const uint32_t* straightBitmapPixels(Bitmap* bitmap, const Rect& area, int* stride);
// The memory the bitmap draws into (its premultiplied rows), for a caller
// that has it faulted in ahead of use; valid while the bitmap lives. Null,
// with *bytes 0, when there is none.
void* bitmapDrawingMemory(Bitmap* bitmap, size_t* bytes);
// The straight pixels of the bitmap (rows packed, width * 4 bytes each).
Status readBitmapPixels(Bitmap* bitmap, std::vector<Argb>* pixels);
void deleteBitmap(Bitmap* bitmap);

// A snapshot of a bitmap for fast unscaled drawing on one graphics.
Status createCachedBitmap(Bitmap* bitmap, Graphics* graphics, CachedBitmap** out);
void deleteCachedBitmap(CachedBitmap* cached);

// Decodes an encoded image (PNG) into straight ARGB pixels, rows top first.
struct DecodedImage {
    int width = 0;
    int height = 0;
    std::vector<Argb> pixels;
};
Status decodeImage(const void* data, size_t size, DecodedImage* out);
// Largest width * height decodeImage accepts.
inline constexpr uint64_t kMaxDecodedPixels = 1u << 26;

// ---- graphics -------------------------------------------------------------------
Status createGraphicsForBitmap(Bitmap* bitmap, Graphics** out);
void deleteGraphics(Graphics* graphics);

// save returns a state; restore puts it back and discards every state saved
// after it.
Status saveGraphics(Graphics* g, GraphicsState* state);
Status restoreGraphics(Graphics* g, GraphicsState state);

Status setSmoothingMode(Graphics* g, SmoothingMode mode);
Status getSmoothingMode(Graphics* g, SmoothingMode* mode);
Status setInterpolationMode(Graphics* g, InterpolationMode mode);
Status setTextRenderingHint(Graphics* g, TextRenderingHint hint);
Status getTextRenderingHint(Graphics* g, TextRenderingHint* hint);

Status setWorldTransform(Graphics* g, const Matrix& m);
Status getWorldTransform(Graphics* g, Matrix* m);
Status resetWorldTransform(Graphics* g);
Status translateWorldTransform(Graphics* g, float dx, float dy, MatrixOrder order);
// World to device, rounded to the nearest pixel.
Status transformPoint(Graphics* g, int* x, int* y);

Status resetClip(Graphics* g);
Status setClipRect(Graphics* g, int x, int y, int width, int height, CombineMode mode);
Status setClipPath(Graphics* g, const Path* path, CombineMode mode);

Status fillRectangle(Graphics* g, Argb brush, float x, float y, float width, float height);
Status drawRectangle(Graphics* g, const Pen& pen, float x, float y, float width, float height);
Status drawLine(Graphics* g, const Pen& pen, float x1, float y1, float x2, float y2);
Status drawBezier(Graphics* g, const Pen& pen, PointF p1, PointF c1, PointF c2, PointF p2);
Status drawPolygon(Graphics* g, const Pen& pen, const PointF* points, int count);
Status fillPolygon(Graphics* g, Argb brush, const PointF* points, int count, FillMode mode);
Status drawEllipse(Graphics* g, const Pen& pen, float x, float y, float width, float height);
Status fillEllipse(Graphics* g, Argb brush, float x, float y, float width, float height);
Status drawPath(Graphics* g, const Pen& pen, const Path* path);
Status fillPath(Graphics* g, Argb brush, const Path* path);

// Draws src of the bitmap stretched into dst; opacity below 1 scales alpha.
Status drawImageRect(Graphics* g, Bitmap* bitmap, const RectF& dst, const Rect& src, float opacity);
// Draws src of the bitmap unscaled with its top-left at (x, y).
Status drawImagePointRect(Graphics* g, Bitmap* bitmap, int x, int y, const Rect& src);
Status drawCachedBitmap(Graphics* g, CachedBitmap* cached, int x, int y);

// Device pixels of the graphics' bitmap, straight ARGB; outside gives InvalidParameter.
Status getDevicePixel(Graphics* g, int x, int y, Argb* argb);
Status setDevicePixel(Graphics* g, int x, int y, Argb argb);

// ---- paths ----------------------------------------------------------------------
// A path is a list of figures; a new figure starts after startFigure or
// closeFigure, otherwise each added shape joins the figure's last point.
Status createPath(FillMode mode, Path** out);
void deletePath(Path* path);
Status resetPath(Path* path);
Status startFigure(Path* path);
Status closeFigure(Path* path);
Status addPathLine(Path* path, float x1, float y1, float x2, float y2);
Status addPathBezier(Path* path, PointF p1, PointF c1, PointF c2, PointF p2);
// Arc of the ellipse in (x, y, width, height), angles in degrees clockwise
// from the x axis.
Status addPathArc(Path* path, float x, float y, float width, float height, float start, float sweep);
// A closed figure of its own.
Status addPathRectangle(Path* path, float x, float y, float width, float height);

// ---- fonts and text -------------------------------------------------------------------
// Private collection: font files the program brings, searched by exact
// family name before the installed fonts.
Status newPrivateFontCollection(FontCollection** out);
void deletePrivateFontCollection(FontCollection* collection);
Status privateAddFontFile(FontCollection* collection, const char* path);
// Makes a font file available to this process among the installed fonts.
Status addProcessFontFile(const char* path);

// A family by name from the collection, or from the installed fonts (and
// the process's) when collection is null. Installed names are matched
// without regard to case and through the font configuration's aliases.
Status createFontFamilyFromName(const char16_t* name, FontCollection* collection, FontFamily** out);
void deleteFontFamily(FontFamily* family);
// How often a font file was opened to read its metrics.
uint64_t fontFileOpensForTesting();
Status getFamilyName(const FontFamily* family, std::u16string* name);

// Design units from the font's own tables.
Status getEmHeight(FontFamily* family, int style, uint16_t* units);
Status getCellAscent(FontFamily* family, int style, uint16_t* units);
Status getCellDescent(FontFamily* family, int style, uint16_t* units);
Status getLineSpacing(FontFamily* family, int style, uint16_t* units);

// A font of the family at emSize pixels.
struct Font {
    FontFamily* family = nullptr;
    float emSize = 0;
    int style = FontStyleRegular;
};

// Text starts emSize / 6 right of the layout origin; the first baseline
// lies one cell ascent below its top. A layout rect of zero width and
// height draws unbounded with no format; otherwise the text is laid out and
// clipped in the rect (wrapping unless NoWrap; trimmed as the format asks).
Status drawString(Graphics* g, const char16_t* text, int length, const Font& font,
                  const RectF& layout, const StringFormat* format, Argb brush);
// The box the unbounded text takes, padding of emSize / 6 on both sides;
// empty for an empty text.
Status measureString(Graphics* g, const char16_t* text, int length, const Font& font, RectF* box);

}  // namespace platform::graphics
