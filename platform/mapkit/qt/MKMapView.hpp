#pragma once

#include <QImage>
#include <QMarginsF>
#include <QPixmap>
#include <QPointer>
#include <QTransform>
#include <QWidget>

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include "platform/mapkit/MKMapViewModel.hpp"
#include "platform/mapkit/qt/MKBaseMap.hpp"
#include "platform/mapkit/qt/MKCalloutView.hpp"
#include "platform/mapkit/qt/MKMapViewOrnaments.hpp"

class QThreadPool;

namespace platform {

class CellCache;
class FocusRingOverlay;
class MKMapWindowWatcher;

// States of the map's own recognisers, with the platform's raw values.
enum class MKGestureState { Possible = 0, Began = 1, Changed = 2, Ended = 3, Cancelled = 4 };

// The map view: draws the model (base map, overlays in their order, the user's location, pins and the
// selected pin's callout) and turns mouse, wheel and keys into its gestures.
//
// Drawing: what is shown is split into world-aligned cells of 256 pixels at the power-of-two draw
// scale nearest the view's zoom scale. The base map and every overlay renderer draw their cells on a
// pool of worker threads into cached images (one pool and one cache, with one memory budget, for all
// map views of the process); a frame only composites cached images (scaled by the
// view's zoom over the draw scale) and, where a cell is not drawn yet, the nearest cached coarser cell
// enlarged, so moving the map never shows an empty grid. setNeedsDisplayInMapRect on a renderer drops
// its cells and asks for one repaint however many calls arrive before the next frame.
//
// Repaints cover what changed, not the view: a cell that arrives or goes out of date repaints its own
// area, an overlay added or removed its bounds, a fix of the user's position the dot's old and new
// places with their halos. A frame that repaints a part of the view composites only the cells and
// markers that reach into it.
class MKMapView : public QWidget, public MKMapViewModel {
    Q_OBJECT
  public:
    explicit MKMapView(QWidget* parent = nullptr);
    ~MKMapView() override;

    // ---- The map's own views, by class name ("MKCompassView", "MKScaleView", "MKAppleLogoImageView",
    // "MKAttributionLabel"); the compass exists only while the map is turned.
    QWidget* findSubview(const QString& className) const;
    // Called when the map adds the compass and before it removes it; subclasses override.
    virtual void didAddSubview(QWidget* subview);
    virtual void willRemoveSubview(QWidget* subview);

    // Whether the map shows its own scale ("MKScaleView"); on by default. A screen with a scale
    // bar of its own turns it off.
    bool showsScale() const { return showsScale_; }
    void setShowsScale(bool shows);
    // How far in from the view's right edge the compass stands, in points, beyond its own margin: a
    // screen whose controls lie over the map's right edge keeps the compass beside them. 0 by default.
    double compassTrailingInset() const { return compassTrailingInset_; }
    void setCompassTrailingInset(double points);
    // A map inside a view that scrolls (the small map of a sheet): the wheel scrolls the nearest
    // QAbstractScrollArea around it, so the map is no trap the sheet cannot be scrolled past.
    // Ctrl+wheel zooms the map, and so does the plain wheel after a click into it, until the
    // pointer leaves it or the focus goes. Off by default: a map that fills its screen zooms by
    // the wheel.
    bool isEmbedded() const { return embedded_; }
    void setEmbedded(bool embedded);
    // A short line above the attribution about the map itself ("MKMapNoticeLabel"), such as tiles
    // that cannot be loaded; empty hides it.
    QString notice() const;
    void setNotice(const QString& text);
    // Where the notice stands, in view points; empty while there is none.
    QRect noticeFrame() const;
    // Where a screen shows credits of its own over the map, in view points (empty: none): the notice
    // stands above them, never over them.
    QRect creditArea() const { return creditArea_; }
    void setCreditArea(const QRect& area);

    // ---- Recognisers of the map itself
    struct LongPressRecognizer {
        double minimumPressDuration = 0.5;  // seconds
        double allowableMovement = 10;      // view points
        // Began, then Changed for every move, then Ended (or Cancelled when Escape takes the press away).
        std::function<void(MKGestureState, QPointF)> action;
    };
    LongPressRecognizer& longPressRecognizer() { return longPress_; }
    // A widget over the map that lets the mouse through (a scale bar, an attribution line): the map
    // still pans and clicks under it, but a press on it is never the map's long press. The map's own
    // scale, logo and attribution are listed from the start; the widget may be a sibling.
    void addLongPressExclusion(QWidget* widget);
    // Began when the pointer enters, Changed as it moves, Ended when it leaves; with the coordinate under
    // it (invalid off the world).
    void setHoverHandler(std::function<void(MKGestureState, QPointF, CLLocationCoordinate2D)> handler) {
        hoverHandler_ = std::move(handler);
    }
    CLLocationCoordinate2D hoverCoordinate() const { return hoverCoordinate_; }

    // ---- Drawing
    // Draws one frame of the map (without child widgets) into `painter`, sized like the view.
    void drawMap(QPainter& painter);
    // Draws frames until every cell they need is cached (tests and benchmarks); false on time-out.
    bool waitForCells(int timeoutMilliseconds = 60000);
    // Drops every cached cell (a cold start).
    void clearCellCache();
    // The marker images this view keeps (its pins per tint, its annotation views' bitmaps): how many,
    // and their pixels' bytes.
    size_t markerImageCount() const { return pinPixmaps_.size() + bitmapPixmaps_.size(); }
    size_t markerImageBytes() const;
    // What the last frame drew (tests).
    struct FrameStats {
        int cellsDrawn = 0;    // cell images composited
        int cellsStandIn = 0;  // of which coarser or finer stand-ins
        int cellsPending = 0;  // cells asked for and not drawn yet
        int annotationsDrawn = 0;
        int annotationsFromLayer = 0;  // of which shown by the kept pixels of an earlier frame
        bool pinLayerMade = false;     // the markers' pixels were kept anew
        // The markers were culled from the list an earlier frame read of the annotations and their
        // views (a frame that moved or zoomed over the same annotations).
        bool pinListReused = false;
        // Cells of the view where the map's own drawing shows, and where an overlay that replaces the
        // map's content (a tile layer) drew something over it: what the attribution has to credit.
        int cellsOwnMapShown = 0;
        int cellsReplacedShown = 0;
        // Device pixels of a turned map's kept picture drawn again (what came into view, or lies under
        // a cell that changed); every frame's pixels resampled where the map is drawn directly.
        int64_t turnedPixelsDrawn = 0;
    };
    FrameStats lastFrameStats() const { return stats_; }
    // Called after every frame drawMap drew (lastFrameStats() holds its figures); subclasses override.
    // It must not paint: changes it makes to other widgets are best queued.
    virtual void frameDidDraw() {}
    // Records the images and target rects of the cells and markers the next frames draw (the
    // benchmarks' floor draws exactly those with a bare QPainter).
    struct DrawnImage {
        QImage image;
        QRectF source;
        QRectF target;
    };
    struct DrawnPixmap {
        QPixmap pixmap;
        QPointF topLeft;
    };
    void setRecordsDrawing(bool records) { recordsDrawing_ = records; }
    // A turned map keeps the picture of its cells between frames (on by default): a frame that only
    // moved its centre copies it and resamples only what came into view or changed. Off, every frame
    // resamples every cell (the frames tests and benchmarks compare it with).
    void setKeepsTurnedPicture(bool keeps);
    const std::vector<DrawnImage>& drawnCells() const { return drawnCells_; }
    const std::vector<DrawnPixmap>& drawnPixmaps() const { return drawnPixmaps_; }

    // The callout of the selected annotation while shown.
    MKCalloutView* calloutView() const { return callout_; }
    // The edges of the view that the screen's own controls cover, in points (none by default): a
    // callout keeps inside the rest (calloutArea()), and when a callout shows for a new selection of a
    // pin in view the map moves, animated, so that it shows whole there.
    QMarginsF calloutInsets() const { return calloutInsets_; }
    void setCalloutInsets(const QMarginsF& insets);
    QRectF calloutArea() const;
    // Where the pin of an annotation view stands (its coordinate), in view points.
    QPointF anchorPointForAnnotation(const MKAnnotation& annotation) const;
    // An image for MKAnnotationView::setImage.
    static std::shared_ptr<MKBitmap> bitmapFromImage(const QImage& image);

    // Tells every overlay's renderer that the map's window came back on screen (its watcher calls
    // this when the window is restored, shown, exposed or activated again).
    void mapWindowDidComeBack();

    // The model's invalidation, from any thread.
    void overlayRendererNeedsDisplay(const MKOverlayRenderer& renderer, const MKMapRect& rect,
                                     MKZoomScale zoomScale) override;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

    void contentDidChange() override;
    void annotationDidChange(const MKAnnotation& annotation) override;
    void cameraDidChange(const CameraState& from, bool animated) override;
    void annotationViewDidChange(const MKAnnotation& annotation) override;
    void overlaysDidChange() override;
    void overlayRendererWillBeRemoved(const std::shared_ptr<MKOverlayRenderer>& renderer) override;
    void compassVisibilityDidChange(bool visible) override;
    void refreshBounds() override;
    double viewPixelRatio() const override;

  private:
    struct Presentation {
        MKMapPoint center;
        double zoomScale = 1;
        double heading = 0;
    };
    Presentation presentation() const;
    // The camera the running animation shows now, were it moving towards `target`.
    CameraState shownToward(const CameraState& target) const;
    QPointF toView(const Presentation& p, MKMapPoint point) const;
    void layoutIfNeeded();
    void placeOrnaments();
    void updateCallout();
    // Where the callout's pointer points for an annotation view whose annotation stands at `anchor`.
    QPointF calloutTip(const MKAnnotationView& view, QPointF anchor) const;
    void revealCallout();
    void requestRepaint();
    void stopAnimation();
    void startInertia(QPointF velocity);
    void inertiaTick();
    void stopInertia(bool endGesture);
    void zoomGesture(double factor, QPointF anchor);
    void scheduleWheelBurstEnd();
    void cancelLongPress();
    void clickAt(QPointF point);
    std::shared_ptr<MKAnnotation> annotationAt(QPointF point) const;
    // Where an annotation's marker (its view's image, the pin, the user's dot) lies, in view points.
    QRectF markerRect(const MKAnnotation& annotation, const MKAnnotationView* view, QPointF anchor) const;
    // Asks the selected annotation's view about a click; true when it took the click.
    bool clickSelectedView(QPointF point);
    // N and Shift+N: selects the next (previous) annotation in view, as a click on it would.
    void stepSelection(bool backwards);
    // Return, Enter or Space on the selected annotation: what a click on its callout does (its
    // view's recognisers), or for a callout that has only buttons, its first enabled button's action.
    void pressCallout(MKAnnotationView& view);
    // Puts the compass and the callout's buttons right after the map in the Tab order.
    void orderKeyStops();
    // The compass's click, its Return and Space, and R on the map: north up, as a gesture of the user.
    void turnNorth();
    // Whether the annotation stands inside the view now.
    bool isAnnotationInView(const MKAnnotation& annotation) const;
    const QPixmap& pinPixmap(const Color& tint, qreal ratio);
    const QPixmap& bitmapPixmap(const std::shared_ptr<MKBitmap>& bitmap);
    // ---- A frame's cells (MKMapViewDrawing.cpp)
    // A cell's image, or the part `source` of it, placed at `target`: view points before the turn.
    struct CellOp {
        QImage image;
        QRectF source;
        QRectF target;
        QRectF native;  // the same place in the pixels of the frame's level, from the frame's base cell
    };
    // Where a whole cell goes: in view points, and in its level's pixels.
    struct CellPlace {
        QRectF target;
        QRectF native;
    };
    struct FrameCells;
    // The part of the view `painter` repaints, view points; `partial` when that is less than all of it.
    QRectF frameDirtyArea(QPainter& painter, bool& partial) const;
    // The grid of the frame's cells: their level, the cells in view and where the view's corner lies.
    void placeFrameGrid(FrameCells& frame) const;
    // The overlays whose cells the frame composites, each a layer of the cell cache.
    void collectFrameLayers(FrameCells& frame);
    // What every cell of every layer shows, and the jobs for the cells missing or out of date.
    void lookUpFrameCells(FrameCells& frame);
    bool resolveCell(FrameCells& frame, std::vector<CellOp>& ops, uintptr_t layerKey,
                     const std::shared_ptr<MKOverlayRenderer>& renderer, int64_t x, int64_t y,
                     const CellPlace& place);
    // Other levels' pictures in place of the part `need` of a cell (in the cell's pixels); true when
    // something with content was placed.
    bool placeStandIn(FrameCells& frame, std::vector<CellOp>& ops, uintptr_t layerKey, int64_t x, int64_t y,
                      const CellPlace& place, QRegion need);
    void startCellJobs(FrameCells& frame);
    // Composites the cells; `dirty` as for drawAnnotations.
    void drawFrameCells(QPainter& painter, const FrameCells& frame, const QRectF& dirty);

    // ---- A turned map's kept picture (MKMapViewTurned.cpp)
    // Whether this frame's cells go through the kept picture: then they are placed for the centre the
    // picture was begun at, and the frame moves them by whole device pixels.
    bool placeTurnedPicture(const QPainter& painter, FrameCells& frame);
    void drawTurnedCells(QPainter& painter, const FrameCells& frame);
    // Lays the frame's cells into the mosaic where it lacks `reach` or a cell changed; the mosaic's
    // pixels that changed under what it held.
    QRegion layMosaic(const FrameCells& frame, const QRect& reach);
    // Notes a cell drawn in this frame, for what lies under the markers (and for a test's record).
    void noteCellDrawn(const CellOp& op);
    // Resamples into the picture what it lacks of `needed` and lies over `changed` (`turn`: from the
    // mosaic's pixels to the picture's).
    void resamplePicture(const FrameCells& frame, const QRect& needed, const QTransform& turn,
                         const QRegion& changed);
    // What the picture was drawn for (another of any of these begins it afresh), and its anchor. The
    // cells are laid side by side unturned (the mosaic, in the device pixels of an unturned view
    // centred on the anchor), and the turned picture is resampled from that one image: a turned cell
    // drawn alone, clipped, has its edges land on other pixels than its neighbour's, and the water
    // showed through between them. Each image lies somewhere in its pixels, holds a part of them
    // (`held`), and the mosaic knows the cells it was drawn from (each with its device pixels).
    struct TurnedPicture {
        struct Key {
            double heading = 0;
            double ratio = 0;
            QSize size;
            QRgb water = 0;
            MKMapType type = MKMapType::Standard;
            // The cells' level: each level's cells are other images, placed in the mosaic by another
            // grid. A walk north or south at one altitude changes the scale, and near the half between
            // two levels the level changes long before the scale has drifted a tenth of a pixel.
            int level = 0;
            bool operator==(const Key&) const = default;
        };
        struct Drawn {
            size_t layer;  // 0: the base map; then the overlays' layers in order
            qint64 image;
            QRectF source;
            QRectF target;
            QRect area;
            bool operator==(const Drawn& other) const {
                return layer == other.layer && image == other.image && source == other.source &&
                       target == other.target;
            }
        };
        struct Part {
            QImage image;  // opaque
            QPoint origin;
            QRect held;
        };
        bool valid = false;
        Key key;
        // The scale it is drawn at: a camera kept at one altitude over a walk north or south changes
        // the scale by a few parts in ten million a fix, which the picture follows only once it would
        // stand a tenth of a pixel off at the view's corners.
        double zoomScale = 0;
        MKMapPoint anchor;
        double originX = 0;  // the unturned view's corner when centred on the anchor, map points
        double originY = 0;
        int64_t baseI = 0;  // the cell at the mosaic's pixels' origin
        int64_t baseJ = 0;
        Part mosaic;
        std::vector<Drawn> drawn;
        Part picture;
    };
    TurnedPicture turned_;
    bool keepsTurnedPicture_ = true;

    // ---- A frame's markers (MKMapViewMarkers.cpp)
    // `dirty`: the part of the view the frame repaints, view points; null: all of it.
    void drawAnnotations(QPainter& painter, const Presentation& p, const QRectF& dirty);
    // One marker of a frame: its picture and where it goes, in view points and in device pixels.
    struct PinStamp {
        const QPixmap* pixmap;
        QPointF topLeft;
        QPoint device;
        double anchorY;  // the annotation's place, view points: the drawing order
    };
    struct MarkerFrame;
    struct MarkerPicture;
    struct MarkerParts;
    struct PinListEntry;
    // The map rect whose annotations a frame (or its part `dirty`) may show, a marker's height more.
    MKMapRect markerArea(const Presentation& p, const QRectF& dirty) const;
    MarkerPicture markerPicture(const MKAnnotationView* view, MarkerFrame& frame);
    static PinStamp stampAt(const QTransform& device, const QPixmap* pixmap, QPointF toPicture,
                            QPointF centerOffset, QPointF at);
    PinStamp stampFor(const MKAnnotationView* view, QPointF at, MarkerFrame& frame);
    // The markers of the area in drawing order, from the kept list where it serves, else the index.
    void collectStamps(std::vector<PinStamp>& stamps, const MKMapRect& area, bool whole, MarkerFrame& frame);
    bool pinListHolds(const MarkerParts& parts) const;
    void readPinList(const MKMapRect& area, const MarkerParts& parts, MarkerFrame& frame);
    void rereadPinListEntry(PinListEntry& entry, MarkerFrame& frame);
    void patchPinListViews(MarkerFrame& frame);
    void stampsFromList(std::vector<PinStamp>& stamps, const MarkerParts& parts, MarkerFrame& frame);
    void stampsFromIndex(std::vector<PinStamp>& stamps, const MKMapRect& area, MarkerFrame& frame);
    // Draws the frame's markers, then those on top of them, as far as they reach into `dirty`.
    void drawStamps(QPainter& painter, const std::vector<PinStamp>& stamps,
                    const std::vector<PinStamp>& onTop, const QRectF& dirty);
    // Draws `stamps` (in order) through the pin layer; false when the painter is not one whose pixels
    // it can read and place exactly (the caller then draws each stamp).
    bool drawThroughPinLayer(QPainter& painter, const std::vector<PinStamp>& stamps);
    // frameStampsSpan_ for `stamps` (the frame's).
    void measureStampsSpan(const std::vector<PinStamp>& stamps, qreal ratio);
    // Whether the pin layer was made of these stamps over the same drawing (what the frame drew under
    // their span, `bounds`, from `origin`); leaves that drawing in pinLayer_.scratch.
    bool pinLayerHolds(const std::vector<PinStamp>& stamps, const QRect& bounds, QPoint origin,
                       const QTransform& device, qreal ratio);
    // Makes the pin layer these stamps over the drawing pinLayerHolds read, with no pixels kept yet.
    void rememberPinLayerStamps(const std::vector<PinStamp>& stamps, const QRect& bounds, QPoint origin,
                                qreal ratio);
    void drawUserLocation(QPainter& painter, const Presentation& p, const QRectF& dirty);
    // The user's dot as drawUserLocation draws it: where, with what halo, or not at all.
    struct UserDot {
        bool drawn = false;
        QPointF at;
        double halo = 0;  // the accuracy halo's radius in view points; 0: no halo
    };
    UserDot userDot(const Presentation& p) const;
    // What drawUserLocation can touch for `dot`, in view points; empty when it draws nothing.
    static QRectF userDotArea(const UserDot& dot);
    // The view's area where `rect` shows (of the copies a world to either side, the one nearest the
    // middle), `margin` points more around; the whole view for a null rect, or where more than one
    // copy of a place can show.
    QRect viewRectForMapRect(const Presentation& p, const MKMapRect& rect, double margin) const;
    // The size of the upright box around a rect of `size` turned by `heading` degrees.
    static QSizeF turnedBounds(QSizeF size, double heading);
    // Repaints the view's areas of `rects`, `margin` points more around each.
    void updateMapRects(const std::vector<MKMapRect>& rects, double margin);
    // Repaints `area` of the view so that it shows what a whole frame shows there.
    void repaintArea(const QRegion& area);
    // The cell cache's repaints gathered since the last turn of the event loop.
    void repaintPendingCells();
    void runRecognizers(const std::shared_ptr<MKAnnotation>& annotation);

    // The process's one cell cache and drawing pool, shared with every other map view.
    CellCache* cells_;
    QThreadPool* pool_;
    uint64_t repaintListener_ = 0;

    FrameStats stats_;
    bool recordsDrawing_ = false;
    std::vector<DrawnImage> drawnCells_;
    std::vector<DrawnPixmap> drawnPixmaps_;
    bool layoutNeeded_ = true;
    // The dot the last frame drew: a fix that leaves it within a pixel of it needs no new frame.
    UserDot paintedUserDot_;
    bool userDotPainted_ = false;
    bool paintingWidget_ = false;  // the frame being drawn is the view's own paint event's
    // The cell grid the last frame composited, in view points: scaled cells are blended from the left
    // edge of each row of their target, so a repaint of a part starts its rows there.
    struct FrameGrid {
        bool valid = false;
        MKMapPoint center;
        double zoomScale = 0;
        double heading = 0;
        bool exact = false;
        double cellSide = 0;  // map points
        double originX = 0;   // the view's left edge, map points
    };
    FrameGrid frameGrid_;
    // The overlays (both levels, in drawing order) as the last change left them, with their bounds: a
    // change repaints the bounds of the overlays that came, went or moved in the order.
    std::vector<std::pair<std::weak_ptr<MKOverlay>, MKMapRect>> shownOverlays_;
    // How far past its bounds a renderer removed since then could draw (its stroke), view points.
    double removedStrokeReach_ = 0;

    // Programmatic animation of the shown camera towards the model's.
    // The longest move, in view points, shown in one frame instead of animated: at street zoom a
    // walking user's fix moves the map a few points.
    static constexpr double kLongestUnanimatedMove = 12;
    bool animating_ = false;
    CameraState animationFrom_;
    double animationProgress_ = 0;  // eased, 0…1
    uint64_t animationToken_ = 0;

    // Mouse
    enum class PressKind { None, Map, Pin };
    struct PressState {
        PressKind kind = PressKind::None;
        QPointF start;
        QPointF last;
        bool panning = false;
        bool dragging = false;
        bool consumed = false;  // Escape took the press away
        std::shared_ptr<MKAnnotation> pin;
        QPointF grabOffset;  // pin anchor minus press point
        bool longPressBegan = false;
        uint64_t longPressToken = 0;
        std::vector<std::pair<double, QPointF>> samples;  // (seconds, position) for inertia
        bool usesTimestamps = false;  // samples timed by the events' own timestamps, not the clock
    } press_;
    uint64_t inertiaToken_ = 0;
    bool inertiaRunning_ = false;
    QPointF inertiaVelocity_;
    double inertiaLast_ = 0;
    bool wheelBurst_ = false;
    uint64_t wheelToken_ = 0;
    bool embedded_ = false;
    // Embedded: the map was clicked and neither pointer nor focus has left it since.
    bool wheelEngaged_ = false;

    // Whether `point` (view coordinates) lies on a child widget or on a visible widget of
    // longPressExclusions_.
    bool liesOnControl(QPointF point) const;

    LongPressRecognizer longPress_;
    std::vector<QPointer<QWidget>> longPressExclusions_;
    // The last press ended as a plain click here, so a double click that follows is the map's.
    bool clickEnded_ = false;
    std::function<void(MKGestureState, QPointF, CLLocationCoordinate2D)> hoverHandler_;
    CLLocationCoordinate2D hoverCoordinate_ = kCLLocationCoordinate2DInvalid;
    bool hovering_ = false;

    // The default pin per tint and pixel ratio (in quarters).
    std::unordered_map<uint64_t, QPixmap> pinPixmaps_;
    // Many markers in view, where drawing each costs more than copying the pixels they span: the last
    // frame's markers and what it drew under them, and once a frame repeated both, the pixels it made
    // of them. A frame with the same markers over the same drawing (also both moved by whole pixels,
    // at an exact scale) shows those pixels again, one image instead of thousands of markers: frames
    // while cells arrive elsewhere, panning by whole pixels. Empty while drawing each costs less.
    struct PinLayer {
        qreal ratio = 0;
        std::vector<std::pair<QPoint, qint64>> stamps;  // device pixels from the origin; picture keys
        std::vector<double> under;                      // what was drawn under them (frameUnder_)
        std::vector<double> scratch;                    // the frame's own, kept for its capacity
        QPoint origin;              // the markers' device pixels' top-left from the origin
        QSize size;                 // and their size
        QImage composed;            // null until kept; ratio `ratio`, opaque
        bool shown = false;         // a frame after the one that kept it showed it
        int framesWithout = 0;      // frames to come that draw the markers without keeping their pixels
        int backoff = 1;            // how many, the next time kept pixels are not shown
        uint64_t stampsSerial = 0;  // the frameStamps_ these stamps were made of or found equal to
    };
    // What drawing a marker costs against copying one device pixel: the call, and each of its pixels
    // blended (measured: a pin's call and blend at ratio 1 as much as copying about 4,600 pixels). Kept
    // pixels are shown only where drawing each costs more than kKeptPixelsBias times copying them: at
    // even costs, holding no image wins (at ratio 1 pins spread over 1920×1080 points are drawn each up
    // to about 670).
    static constexpr double kMarkerCallCost = 800;
    static constexpr double kMarkerPixelCost = 4;
    static constexpr double kKeptPixelsBias = 1.5;
    PinLayer pinLayer_;
    // What the last whole frame's markers were made of: a whole frame alike in all of it has the same
    // markers (frameStamps_, in drawing order) without reading the index or the views again.
    struct StampsKey {
        bool valid = false;
        uint64_t annotations = 0;  // the model's annotationsGeneration()
        uint64_t appearance = 0;   // MKAnnotationView::appearanceGeneration()
        MKMapPoint center;
        double zoomScale = 0;
        double heading = 0;
        QSize size;
        qreal ratio = 0;
        QTransform device;
        const MKAnnotation* user = nullptr;  // left out of the stamps, as are the two below
        const MKAnnotation* dragged = nullptr;
        const MKAnnotation* selected = nullptr;
        bool operator==(const StampsKey&) const = default;
    };
    StampsKey frameStampsKey_;
    std::vector<PinStamp> frameStamps_;
    // Counts the times frameStamps_ was made anew: the pin layer knows stamps it saw already.
    uint64_t frameStampsSerial_ = 0;
    // The device pixels frameStamps_ can touch and what drawing each of them costs, for the
    // frameStamps_ of `serial`.
    struct StampsSpan {
        uint64_t serial = 0;
        QRect bounds;
        double drawEach = 0;
    };
    StampsSpan frameStampsSpan_;
    // A repaint of a part's markers.
    std::vector<PinStamp> partStamps_;
    // The markers of the annotations in and around the view (those of the last unturned frame's area
    // and a quarter of its size more on each side), read once from the index and kept in drawing
    // order, north to south. The order of two markers does not depend on where the view stands or on
    // its zoom (an unturned view keeps the order of their map points' y), nor does their pictures'
    // place relative to their anchor: a frame that moved or zoomed within that area culls its
    // markers from the list instead of asking the index, reading every scattered view and sorting
    // them again.
    struct PinListEntry {
        MKMapPoint point;  // as the index keeps it
        const MKAnnotation* annotation;
        const MKAnnotationView* view;  // null: none; patched when it is given or taken back
        const QPixmap* pixmap;         // one of pinPixmaps_ or bitmapPixmaps_
        // From the anchor to the picture's top-left, view points: the top-left is
        // (anchor + toPicture) + centerOffset, in the order the stamps of a fresh read add them.
        QPointF toPicture;
        QPointF centerOffset;
        // The MKAnnotationView::appearanceGeneration() the picture is known to be current at: when the
        // count has moved on, the view is read again if its own marker changed since.
        uint64_t checked;
    };
    // What the list was read from: another place generation (annotations added, removed or moved) or
    // another pixel ratio makes it useless.
    struct PinListKey {
        bool valid = false;
        uint64_t places = 0;
        qreal ratio = 0;
        bool operator==(const PinListKey&) const = default;
    };
    PinListKey pinListKey_;
    // The map rect the list holds every annotation of: x within the world, or all of it.
    MKMapRect pinListArea_;
    std::vector<PinListEntry> pinList_;
    // Annotations given a view or whose view was taken back since the list was last used, and where
    // each annotation stands in the list (made when first needed).
    std::vector<const MKAnnotation*> pinListViewChanges_;
    std::unordered_map<const MKAnnotation*, size_t> pinListPositions_;
    std::vector<std::pair<const MKAnnotationView*, MKMapPoint>> frameVisited_;
    // What the frame being drawn drew under its markers: the view, its colour and turn, and each cell
    // image and the dot with where they went. Two frames alike in what they drew under the markers'
    // pixels, and in the markers, show the same pixels there.
    struct UnderItem {
        QRectF area;                 // view points, before the view's turn
        std::array<double, 5> what;  // a cell: its image and the part of it drawn; the dot: its place
    };
    std::vector<double> frameUnderView_;
    std::vector<UnderItem> frameUnder_;
    // The frame being drawn filled the whole view with an opaque colour.
    bool viewOpaque_ = false;
    std::unordered_map<const MKBitmap*, std::pair<std::weak_ptr<MKBitmap>, QPixmap>> bitmapPixmaps_;

    MKCompassView* compass_ = nullptr;
    double compassTrailingInset_ = 0;
    MKScaleView* scale_ = nullptr;
    bool showsScale_ = true;
    MKAppleLogoImageView* logo_ = nullptr;
    MKAttributionLabel* legal_ = nullptr;
    MKMapNoticeLabel* notice_ = nullptr;
    QRect creditArea_;
    MKCalloutView* callout_ = nullptr;
    // Shown while the map has the keyboard focus from Tab, Shift+Tab or a shortcut (not from a
    // click, nor when a screen gives the focus back), so a keyboard user sees where the keys go.
    FocusRingOverlay* focusRing_ = nullptr;
    // Whether the ring shows while the map has the keys: off after a click on it, on again after a
    // key or any focus that is not a click. A window's return keeps it as it was.
    bool ringWanted_ = true;
    MKMapWindowWatcher* windowWatcher_ = nullptr;
    QMarginsF calloutInsets_;
    uint64_t revealToken_ = 0;
    // The annotations the selection steps through by key, nearest the view's middle first, taken
    // when a round of steps begins: selecting one moves the camera to it, which must not reorder
    // the round. A round goes on while the selection is the one it made last and the map shows
    // the view the last step left (its camera as the step's own selecting moved it, and its size):
    // once anything else has moved the map, the next step begins a round in the view shown then.
    struct SelectionSteps {
        std::vector<std::weak_ptr<MKAnnotation>> order;
        std::weak_ptr<MKAnnotation> last;
        std::optional<CameraState> camera;
        QSize size;
    } selectionSteps_;
    // Whether the map shows the view the last selection step left.
    bool showsViewOfLastStep() const;
    // Takes the view shown now as the one the last selection step left.
    void noteViewOfStep();

    // The cell cache's repaints, from any thread, until the main thread's next turn takes them.
    struct PendingRepaint {
        std::mutex mutex;
        bool queued = false;
        bool whole = false;
        std::vector<MKMapRect> rects;
    };
    std::shared_ptr<PendingRepaint> pendingRepaint_ = std::make_shared<PendingRepaint>();
};

}  // namespace platform
