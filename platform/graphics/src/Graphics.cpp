/*
 * Draws shapes, paths and images through a Cairo context that renders into a bitmap's surface. A
 * Graphics ties that context to its target and keeps the drawing modes next to Cairo's own state.
 * The shape calls check it, start a fresh current path, add to it and finish with stroke or fill,
 * which consume that path; the clip calls do the same with cairo_clip. Outlines are built inside a
 * StrokeSpace and fills are not, so the two differ by half a device pixel. Path objects only
 * record operations, which appendPath replays when they are drawn or clipped with.
 */
#include <cmath>
#include <new>

#include "Internal.h"

namespace platform::graphics {

namespace {

// Splits a straight colour, alpha in the top byte, into the 0 to 1 components Cairo takes.
// 0x80FF0000 becomes red 1.0, green and blue 0 and alpha 128 / 255, about 0.5.
void setSource(cairo_t* cr, Argb c) {
    cairo_set_source_rgba(cr, ((c >> 16) & 255) / 255.0, ((c >> 8) & 255) / 255.0, (c & 255) / 255.0,
                          (c >> 24) / 255.0);
}

cairo_line_cap_t capOf(LineCap c) {
    switch (c) {
    case LineCap::Square: return CAIRO_LINE_CAP_SQUARE;
    case LineCap::Round: return CAIRO_LINE_CAP_ROUND;
    default: return CAIRO_LINE_CAP_BUTT;
    }
}

cairo_line_join_t joinOf(LineJoin j) {
    switch (j) {
    case LineJoin::Bevel: return CAIRO_LINE_JOIN_BEVEL;
    case LineJoin::Round: return CAIRO_LINE_JOIN_ROUND;
    default: return CAIRO_LINE_JOIN_MITER;
    }
}

// Strokes are centred on pixel centres: the path is built half a device
// pixel down and right of where Cairo would put it.
class StrokeSpace {
public:
    // Points go through saved_ first and the shift last, so it stays half a device pixel at any
    // scale: under a scale of 2, user point (3, 3) lands at (6.5, 6.5). Cairo transforms points as
    // they are added, so the object has to exist before the path is built.
    explicit StrokeSpace(cairo_t* cr) : cr_(cr) {
        cairo_get_matrix(cr, &saved_);
        cairo_identity_matrix(cr);
        cairo_translate(cr, 0.5, 0.5);
        cairo_transform(cr, &saved_);
    }
    // Runs after the stroke, which still needs the matrix for the pen width; callers get that
    // order by declaring the object ahead of the path.
    ~StrokeSpace() { cairo_set_matrix(cr_, &saved_); }

private:
    cairo_t* cr_;
    cairo_matrix_t saved_;
};

void stroke(Graphics* g, const Pen& pen) {
    cairo_t* cr = g->cr;
    applySmoothing(g);
    setSource(cr, pen.color);
    // Thinner than a device pixel still draws one pixel wide.
    double w = pen.width, wy = 0;
    cairo_user_to_device_distance(cr, &w, &wy);
    double deviceWidth = std::hypot(w, wy);
    double width = pen.width;
    // Widens a thin pen in user units: width 1 under a scale of 0.25 measures 0.25 device pixels,
    // so 1 / 0.25 = 4 is set. A device width of zero cannot be divided by and takes 1.0 instead.
    if (deviceWidth < 1.0) width = deviceWidth > 0 ? pen.width / deviceWidth : 1.0;
    cairo_set_line_width(cr, width);
    // Cairo has one cap for both ends; the start cap decides.
    cairo_set_line_cap(cr, capOf(pen.startCap));
    cairo_set_line_join(cr, joinOf(pen.join));
    cairo_set_miter_limit(cr, 10.0);
    cairo_stroke(cr);
}

// Under Alternate an area enclosed twice is a hole, so two nested rectangles give a frame. Other
// modes use the winding rule, where the same two drawn in one direction fill solid.
void fill(Graphics* g, Argb brush, FillMode mode) {
    applySmoothing(g);
    setSource(g->cr, brush);
    cairo_set_fill_rule(g->cr, mode == FillMode::Alternate ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
    cairo_fill(g->cr);
}

// Adds a unit circle through a scaled matrix: x = 10 and w = 20 give centre 20 and radius 10. The
// path is not part of the state cairo_restore brings back, so it survives, while the scale is gone
// before stroking and cannot distort the pen. A zero scale would put the context into an error
// state, so an empty size adds nothing.
void ellipsePath(cairo_t* cr, double x, double y, double w, double h) {
    if (w <= 0 || h <= 0) return;
    cairo_save(cr);
    cairo_translate(cr, x + w / 2, y + h / 2);
    cairo_scale(cr, w / 2, h / 2);
    cairo_new_sub_path(cr);
    cairo_arc(cr, 0, 0, 1, 0, 2 * M_PI);
    cairo_close_path(cr);
    cairo_restore(cr);
}

cairo_filter_t filterOf(InterpolationMode m) {
    switch (m) {
    case InterpolationMode::NearestNeighbor: return CAIRO_FILTER_NEAREST;
    case InterpolationMode::Bilinear: return CAIRO_FILTER_BILINEAR;
    default: return CAIRO_FILTER_GOOD;
    }
}

bool validGraphics(Graphics* g) { return g && g->cr; }

// Device extent of the target, in the current user space, as a rectangle path.
void deviceExtentPath(Graphics* g) {
    // Added under the identity matrix, the rectangle covers the target whatever the user transform
    // is. Starting at -1 and 2 larger than the target, it leaves a margin of one pixel on every
    // side.
    cairo_matrix_t m;
    cairo_get_matrix(g->cr, &m);
    cairo_identity_matrix(g->cr);
    cairo_rectangle(g->cr, -1, -1, g->target->width + 2, g->target->height + 2);
    cairo_set_matrix(g->cr, &m);
}

// Turns the current path into a clip and consumes it. cairo_clip can only shrink the clip, so
// Replace drops the old one first, Exclude turns the shape inside out, and other modes intersect.
void clipWithCurrentPath(Graphics* g, CombineMode mode, FillMode fillMode) {
    cairo_t* cr = g->cr;
    if (mode == CombineMode::Replace) {
        cairo_path_t* p = cairo_copy_path(cr);
        cairo_new_path(cr);
        cairo_reset_clip(cr);
        cairo_append_path(cr, p);
        cairo_path_destroy(p);
    }
    // With the target's outline added, a point outside a simple shape is enclosed once and stays,
    // while a point inside is enclosed twice and drops out under even-odd. fillMode plays no part
    // here.
    if (mode == CombineMode::Exclude) {
        deviceExtentPath(g);
        cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
    } else {
        cairo_set_fill_rule(cr, fillMode == FillMode::Alternate ? CAIRO_FILL_RULE_EVEN_ODD
                                                                : CAIRO_FILL_RULE_WINDING);
    }
    cairo_clip(cr);
}

}  // namespace

// Only AntiAlias smooths; other modes give hard edges. stroke and fill call this each time, while
// the clip functions go by what the context already holds.
void applySmoothing(Graphics* g) {
    cairo_set_antialias(g->cr, g->smoothing == SmoothingMode::AntiAlias ? CAIRO_ANTIALIAS_DEFAULT
                                                                       : CAIRO_ANTIALIAS_NONE);
}

void appendPath(cairo_t* cr, const Path& path) {
    for (const PathOp& op : path.ops) {
        const float* v = op.v;
        switch (op.kind) {
        case PathOp::Move: cairo_move_to(cr, v[0], v[1]); break;
        case PathOp::Line: cairo_line_to(cr, v[0], v[1]); break;
        case PathOp::Curve: cairo_curve_to(cr, v[0], v[1], v[2], v[3], v[4], v[5]); break;
        case PathOp::Close: cairo_close_path(cr); break;
        case PathOp::Arc: {
            // v: centre x, y, radius x, y, start, sweep (degrees, clockwise).
            if (v[2] <= 0 || v[3] <= 0) break;
            cairo_save(cr);
            cairo_translate(cr, v[0], v[1]);
            cairo_scale(cr, v[2], v[3]);
            double a1 = v[4] * M_PI / 180.0, a2 = (v[4] + v[5]) * M_PI / 180.0;
            // cairo_arc raises an end angle below the start by full turns, so start 0 with sweep
            // -90 would come out as the other 270 degrees; cairo_arc_negative runs backwards
            // instead.
            if (v[5] >= 0) cairo_arc(cr, 0, 0, 1, a1, a2);
            else cairo_arc_negative(cr, 0, 0, 1, a1, a2);
            cairo_restore(cr);
            break;
        }
        }
    }
}

// ---- graphics ---------------------------------------------------------------------

Status createGraphicsForBitmap(Bitmap* bitmap, Graphics** out) {
    if (!out) return Status::InvalidParameter;
    *out = nullptr;
    if (!available()) return Status::NotAvailable;
    if (!bitmap) return Status::InvalidParameter;
    auto g = std::unique_ptr<Graphics>(new (std::nothrow) Graphics);
    if (!g) return Status::OutOfMemory;
    g->cr = cairo_create(bitmap->surface);
    // cairo_create reports trouble through a status, not a null pointer. Graphics has no
    // destructor that frees cr, so it is destroyed by hand here.
    if (cairo_status(g->cr) != CAIRO_STATUS_SUCCESS) {
        cairo_destroy(g->cr);
        return Status::OutOfMemory;
    }
    // Borrowed: the bitmap must outlive the Graphics, which reads its size and surface later.
    g->target = bitmap;
    applySmoothing(g.get());
    *out = g.release();
    return Status::Ok;
}

void deleteGraphics(Graphics* g) {
    if (!g) return;
    cairo_destroy(g->cr);
    delete g;
}

// Pushes Cairo's state and the modes together, so both stacks keep the same depth. Ids count up,
// which lets restoreGraphics reject one that was already unwound.
Status saveGraphics(Graphics* g, GraphicsState* state) {
    if (!validGraphics(g) || !state) return Status::InvalidParameter;
    cairo_save(g->cr);
    GraphicsState id = g->nextState++;
    g->saved.push_back({id, g->smoothing, g->interpolation, g->hint});
    *state = id;
    return Status::Ok;
}

// Searches from the top and unwinds everything above the id too. With 1, 2 and 3 saved, restoring
// 2 gives i = 2, pops 3 and 2 and leaves 1; asking for 2 or 3 again returns InvalidParameter. An
// unknown id changes nothing.
Status restoreGraphics(Graphics* g, GraphicsState state) {
    if (!validGraphics(g)) return Status::InvalidParameter;
    size_t i = g->saved.size();
    while (i > 0 && g->saved[i - 1].id != state) --i;
    if (i == 0) return Status::InvalidParameter;
    // Copied, since the loop pops the element it comes from.
    const SavedExtras extras = g->saved[i - 1];
    while (g->saved.size() >= i) {
        // Brings back transform, clip and antialiasing, so applySmoothing is not needed
        // afterwards.
        cairo_restore(g->cr);
        g->saved.pop_back();
    }
    g->smoothing = extras.smoothing;
    g->interpolation = extras.interpolation;
    g->hint = extras.hint;
    return Status::Ok;
}

// Applied at once as well as stored, because clipping uses the context's antialiasing without
// calling applySmoothing.
Status setSmoothingMode(Graphics* g, SmoothingMode mode) {
    if (!validGraphics(g)) return Status::InvalidParameter;
    g->smoothing = mode;
    applySmoothing(g);
    return Status::Ok;
}

Status getSmoothingMode(Graphics* g, SmoothingMode* mode) {
    if (!validGraphics(g) || !mode) return Status::InvalidParameter;
    *mode = g->smoothing;
    return Status::Ok;
}

Status setInterpolationMode(Graphics* g, InterpolationMode mode) {
    if (!validGraphics(g)) return Status::InvalidParameter;
    g->interpolation = mode;
    return Status::Ok;
}

Status setTextRenderingHint(Graphics* g, TextRenderingHint hint) {
    if (!validGraphics(g)) return Status::InvalidParameter;
    g->hint = hint;
    return Status::Ok;
}

Status getTextRenderingHint(Graphics* g, TextRenderingHint* hint) {
    if (!validGraphics(g) || !hint) return Status::InvalidParameter;
    *hint = g->hint;
    return Status::Ok;
}

Status setWorldTransform(Graphics* g, const Matrix& m) {
    if (!validGraphics(g)) return Status::InvalidParameter;
    cairo_matrix_t cm;
    cairo_matrix_init(&cm, m.m11, m.m12, m.m21, m.m22, m.dx, m.dy);
    // A matrix without an inverse would put the context into a lasting error state, so it is
    // refused and the old transform stays. The test overwrites cm with the inverse, hence the
    // second init.
    if (cairo_matrix_invert(&cm) != CAIRO_STATUS_SUCCESS) return Status::InvalidParameter;
    cairo_matrix_init(&cm, m.m11, m.m12, m.m21, m.m22, m.dx, m.dy);
    cairo_set_matrix(g->cr, &cm);
    return Status::Ok;
}

Status getWorldTransform(Graphics* g, Matrix* m) {
    if (!validGraphics(g) || !m) return Status::InvalidParameter;
    cairo_matrix_t cm;
    cairo_get_matrix(g->cr, &cm);
    *m = Matrix{float(cm.xx), float(cm.yx), float(cm.xy), float(cm.yy), float(cm.x0), float(cm.y0)};
    return Status::Ok;
}

Status resetWorldTransform(Graphics* g) {
    if (!validGraphics(g)) return Status::InvalidParameter;
    cairo_identity_matrix(g->cr);
    return Status::Ok;
}

Status translateWorldTransform(Graphics* g, float dx, float dy, MatrixOrder order) {
    if (!validGraphics(g)) return Status::InvalidParameter;
    // Prepend moves in user units, the other order in device pixels. Under a scale of 2, dx = 5
    // shifts later drawing by 10 pixels when prepended and by 5 when appended.
    if (order == MatrixOrder::Prepend) {
        cairo_translate(g->cr, dx, dy);
    } else {
        cairo_matrix_t m;
        cairo_get_matrix(g->cr, &m);
        m.x0 += dx;
        m.y0 += dy;
        cairo_set_matrix(g->cr, &m);
    }
    return Status::Ok;
}

Status transformPoint(Graphics* g, int* x, int* y) {
    if (!validGraphics(g) || !x || !y) return Status::InvalidParameter;
    double dx = *x, dy = *y;
    cairo_user_to_device(g->cr, &dx, &dy);
    *x = static_cast<int>(std::lround(dx));
    *y = static_cast<int>(std::lround(dy));
    return Status::Ok;
}

Status resetClip(Graphics* g) {
    if (!validGraphics(g)) return Status::InvalidParameter;
    cairo_reset_clip(g->cr);
    return Status::Ok;
}

// The rectangle goes through the transform in force now; changing the transform later leaves the
// clip where it is.
Status setClipRect(Graphics* g, int x, int y, int width, int height, CombineMode mode) {
    if (!validGraphics(g)) return Status::InvalidParameter;
    cairo_new_path(g->cr);
    cairo_rectangle(g->cr, x, y, width, height);
    clipWithCurrentPath(g, mode, FillMode::Winding);
    return Status::Ok;
}

Status setClipPath(Graphics* g, const Path* path, CombineMode mode) {
    if (!validGraphics(g) || !path) return Status::InvalidParameter;
    cairo_new_path(g->cr);
    appendPath(g->cr, *path);
    clipWithCurrentPath(g, mode, path->fill);
    return Status::Ok;
}

// ---- shapes --------------------------------------------------------------------------

Status fillRectangle(Graphics* g, Argb brush, float x, float y, float width, float height) {
    if (!validGraphics(g)) return Status::InvalidParameter;
    // Without a StrokeSpace, integer edges fall between pixels. Untransformed, 0, 0, 10, 10 fills
    // columns 0 to 9, while drawRectangle centres its sides on columns 0 and 10.
    cairo_new_path(g->cr);
    cairo_rectangle(g->cr, x, y, width, height);
    fill(g, brush, FillMode::Winding);
    return Status::Ok;
}

Status drawRectangle(Graphics* g, const Pen& pen, float x, float y, float width, float height) {
    if (!validGraphics(g)) return Status::InvalidParameter;
    StrokeSpace space(g->cr);
    cairo_new_path(g->cr);
    cairo_rectangle(g->cr, x, y, width, height);
    stroke(g, pen);
    return Status::Ok;
}

Status drawLine(Graphics* g, const Pen& pen, float x1, float y1, float x2, float y2) {
    if (!validGraphics(g)) return Status::InvalidParameter;
    StrokeSpace space(g->cr);
    cairo_new_path(g->cr);
    cairo_move_to(g->cr, x1, y1);
    cairo_line_to(g->cr, x2, y2);
    stroke(g, pen);
    return Status::Ok;
}

Status drawBezier(Graphics* g, const Pen& pen, PointF p1, PointF c1, PointF c2, PointF p2) {
    if (!validGraphics(g)) return Status::InvalidParameter;
    StrokeSpace space(g->cr);
    cairo_new_path(g->cr);
    cairo_move_to(g->cr, p1.x, p1.y);
    cairo_curve_to(g->cr, c1.x, c1.y, c2.x, c2.y, p2.x, p2.y);
    stroke(g, pen);
    return Status::Ok;
}

Status drawPolygon(Graphics* g, const Pen& pen, const PointF* points, int count) {
    if (!validGraphics(g) || !points || count <= 0) return Status::InvalidParameter;
    StrokeSpace space(g->cr);
    cairo_new_path(g->cr);
    // A new path has no current point, so the first cairo_line_to acts as a move.
    for (int i = 0; i < count; ++i) cairo_line_to(g->cr, points[i].x, points[i].y);
    cairo_close_path(g->cr);
    stroke(g, pen);
    return Status::Ok;
}

Status fillPolygon(Graphics* g, Argb brush, const PointF* points, int count, FillMode mode) {
    if (!validGraphics(g) || !points || count <= 0) return Status::InvalidParameter;
    cairo_new_path(g->cr);
    for (int i = 0; i < count; ++i) cairo_line_to(g->cr, points[i].x, points[i].y);
    cairo_close_path(g->cr);
    fill(g, brush, mode);
    return Status::Ok;
}

// A width or height of zero or less leaves the path empty: nothing is drawn and the call still
// returns Ok.
Status drawEllipse(Graphics* g, const Pen& pen, float x, float y, float width, float height) {
    if (!validGraphics(g)) return Status::InvalidParameter;
    StrokeSpace space(g->cr);
    cairo_new_path(g->cr);
    ellipsePath(g->cr, x, y, width, height);
    stroke(g, pen);
    return Status::Ok;
}

Status fillEllipse(Graphics* g, Argb brush, float x, float y, float width, float height) {
    if (!validGraphics(g)) return Status::InvalidParameter;
    cairo_new_path(g->cr);
    ellipsePath(g->cr, x, y, width, height);
    fill(g, brush, FillMode::Winding);
    return Status::Ok;
}

Status drawPath(Graphics* g, const Pen& pen, const Path* path) {
    if (!validGraphics(g) || !path) return Status::InvalidParameter;
    StrokeSpace space(g->cr);
    cairo_new_path(g->cr);
    appendPath(g->cr, *path);
    stroke(g, pen);
    return Status::Ok;
}

Status fillPath(Graphics* g, Argb brush, const Path* path) {
    if (!validGraphics(g) || !path) return Status::InvalidParameter;
    cairo_new_path(g->cr);
    appendPath(g->cr, *path);
    fill(g, brush, path->fill);
    return Status::Ok;
}

// ---- images ----------------------------------------------------------------------------

Status drawImageRect(Graphics* g, Bitmap* bitmap, const RectF& dst, const Rect& src, float opacity) {
    if (!validGraphics(g) || !bitmap || src.width <= 0 || src.height <= 0) return Status::InvalidParameter;
    // An empty destination is no error, but scaling by zero would break the context.
    if (dst.width == 0 || dst.height == 0) return Status::Ok;
    cairo_t* cr = g->cr;
    cairo_save(cr);
    cairo_new_path(cr);
    cairo_rectangle(cr, dst.x, dst.y, dst.width, dst.height);
    // Clipped before the matrix changes, while the rectangle is in the caller's units. The paint
    // below covers everything inside the clip, so this is what bounds the image to dst.
    cairo_clip(cr);
    cairo_translate(cr, dst.x, dst.y);
    // From here one user unit is one source pixel. With src x 10, width 20 and dst x 100, width 40
    // the scale is 2: source column 10 lands at 100 and column 30 at 140.
    cairo_scale(cr, dst.width / src.width, dst.height / src.height);
    cairo_set_source_surface(cr, bitmap->surface, -src.x, -src.y);
    // Borrowed from cr, so not destroyed here. Filter and extend belong to this pattern and must
    // be set after each cairo_set_source_surface.
    cairo_pattern_t* p = cairo_get_source(cr);
    cairo_pattern_set_filter(p, filterOf(g->interpolation));
    // Repeats the bitmap's edge pixels, so filtering at its border does not mix in transparency.
    cairo_pattern_set_extend(p, CAIRO_EXTEND_PAD);
    if (opacity >= 1.0f) cairo_paint(cr);
    else cairo_paint_with_alpha(cr, opacity > 0 ? opacity : 0);
    cairo_restore(cr);
    return Status::Ok;
}

Status drawImagePointRect(Graphics* g, Bitmap* bitmap, int x, int y, const Rect& src) {
    return drawImageRect(g, bitmap, RectF{float(x), float(y), float(src.width), float(src.height)}, src, 1.0f);
}

Status drawCachedBitmap(Graphics* g, CachedBitmap* cached, int x, int y) {
    if (!validGraphics(g) || !cached) return Status::InvalidParameter;
    cairo_t* cr = g->cr;
    cairo_save(cr);
    cairo_new_path(cr);
    cairo_rectangle(cr, x, y, cached->width, cached->height);
    cairo_clip(cr);
    cairo_set_source_surface(cr, cached->surface, x, y);
    cairo_pattern_set_filter(cairo_get_source(cr), filterOf(g->interpolation));
    cairo_paint(cr);
    cairo_restore(cr);
    return Status::Ok;
}

Status getDevicePixel(Graphics* g, int x, int y, Argb* argb) {
    if (!validGraphics(g) || !argb) return Status::InvalidParameter;
    Bitmap* b = g->target;
    if (x < 0 || y < 0 || x >= b->width || y >= b->height) return Status::InvalidParameter;
    // Pending drawing has to reach memory before the pixels are read directly.
    cairo_surface_flush(b->surface);
    const unsigned char* data = cairo_image_surface_get_data(b->surface);
    // The stride is in bytes, so the row offset is added before the cast to 32-bit pixels. Going
    // back from premultiplied form loses colour precision at low alpha.
    int stride = cairo_image_surface_get_stride(b->surface);
    *argb = unpremultiply(reinterpret_cast<const uint32_t*>(data + static_cast<size_t>(y) * stride)[x]);
    return Status::Ok;
}

Status setDevicePixel(Graphics* g, int x, int y, Argb argb) {
    if (!validGraphics(g)) return Status::InvalidParameter;
    Bitmap* b = g->target;
    if (x < 0 || y < 0 || x >= b->width || y >= b->height) return Status::InvalidParameter;
    cairo_surface_flush(b->surface);
    unsigned char* data = cairo_image_surface_get_data(b->surface);
    int stride = cairo_image_surface_get_stride(b->surface);
    reinterpret_cast<uint32_t*>(data + static_cast<size_t>(y) * stride)[x] = premultiply(argb);
    // Cairo cannot see direct writes, so it has to be told which pixel changed.
    cairo_surface_mark_dirty_rectangle(b->surface, x, y, 1, 1);
    return Status::Ok;
}

// ---- paths ---------------------------------------------------------------------------

namespace {

// Joins a shape starting at p to the open figure, or starts a figure at p.
void joinFigure(Path* path, float x, float y) {
    // last only counts while a figure is open. The comparison is exact: after a line to (10, 0), a
    // shape starting there adds no op, and one starting at (12, 0) adds a connecting line.
    if (!path->figureOpen) {
        path->ops.push_back({PathOp::Move, {x, y}});
        path->figureOpen = true;
    } else if (path->last.x != x || path->last.y != y) {
        path->ops.push_back({PathOp::Line, {x, y}});
    }
}

}  // namespace

Status createPath(FillMode mode, Path** out) {
    if (!out) return Status::InvalidParameter;
    *out = new (std::nothrow) Path;
    if (!*out) return Status::OutOfMemory;
    (*out)->fill = mode;
    return Status::Ok;
}

void deletePath(Path* path) { delete path; }

// last keeps its old value, which joinFigure ignores while figureOpen is false. The fill mode
// stays.
Status resetPath(Path* path) {
    if (!path) return Status::InvalidParameter;
    path->ops.clear();
    path->figureOpen = false;
    return Status::Ok;
}

// Records no op: the next line, curve or arc begins with a Move, and the figure before it stays
// unclosed.
Status startFigure(Path* path) {
    if (!path) return Status::InvalidParameter;
    path->figureOpen = false;
    return Status::Ok;
}

Status closeFigure(Path* path) {
    if (!path) return Status::InvalidParameter;
    if (path->figureOpen) path->ops.push_back({PathOp::Close, {}});
    path->figureOpen = false;
    return Status::Ok;
}

Status addPathLine(Path* path, float x1, float y1, float x2, float y2) {
    if (!path) return Status::InvalidParameter;
    joinFigure(path, x1, y1);
    path->ops.push_back({PathOp::Line, {x2, y2}});
    path->last = {x2, y2};
    return Status::Ok;
}

Status addPathBezier(Path* path, PointF p1, PointF c1, PointF c2, PointF p2) {
    if (!path) return Status::InvalidParameter;
    joinFigure(path, p1.x, p1.y);
    path->ops.push_back({PathOp::Curve, {c1.x, c1.y, c2.x, c2.y, p2.x, p2.y}});
    path->last = p2;
    return Status::Ok;
}

Status addPathArc(Path* path, float x, float y, float width, float height, float start, float sweep) {
    if (!path || width <= 0 || height <= 0) return Status::InvalidParameter;
    // The box 0, 0, 20, 10 has centre (10, 5) and radii 10 and 5; start 0 and sweep 90 run from
    // (20, 5) to (10, 10). The angle is applied before the radii scale it, as in appendPath, so
    // the ends computed here meet the drawn arc.
    float cx = x + width / 2, cy = y + height / 2, rx = width / 2, ry = height / 2;
    double a = start * M_PI / 180.0;
    float sx = cx + rx * float(std::cos(a)), sy = cy + ry * float(std::sin(a));
    joinFigure(path, sx, sy);
    path->ops.push_back({PathOp::Arc, {cx, cy, rx, ry, start, sweep}});
    double e = (start + sweep) * M_PI / 180.0;
    path->last = {cx + rx * float(std::cos(e)), cy + ry * float(std::sin(e))};
    return Status::Ok;
}

// A closed figure of its own: it begins with a Move even if a figure is open, which then stays
// unclosed, and the next shape starts afresh.
Status addPathRectangle(Path* path, float x, float y, float width, float height) {
    if (!path) return Status::InvalidParameter;
    path->ops.push_back({PathOp::Move, {x, y}});
    path->ops.push_back({PathOp::Line, {x + width, y}});
    path->ops.push_back({PathOp::Line, {x + width, y + height}});
    path->ops.push_back({PathOp::Line, {x, y + height}});
    path->ops.push_back({PathOp::Close, {}});
    path->figureOpen = false;
    return Status::Ok;
}

}  // namespace platform::graphics
