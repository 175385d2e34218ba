// The map model's annotations: adding and removing them, the views of those
// in or near the visible area (made, reused and recycled), selection and
// dragging.

#include <algorithm>
#include <cmath>

#include "platform/dispatch/SharedInstance.hpp"
#include "platform/foundation/OSLog.hpp"
#include "platform/mapkit/MKMapViewModel.hpp"

namespace platform {

namespace {

// Maximum number of views kept per reuse identifier. Once a queue holds this many, recycleView
// lets a leaving view go instead of queuing it.
constexpr size_t kReuseQueueLimit = 256;

struct MapLog {
    std::shared_ptr<OSLog> log = OSLog::make("org.tervolo.TervoloNG", "mapkit");
};

// Every call returns the log held by the SharedInstance<MapLog>, so all messages here go through
// that one log.
const std::shared_ptr<OSLog>& mapLog() {
    return SharedInstance<MapLog>::get().log;
}

}  // namespace

// ---- Annotations

void MKMapViewModel::addAnnotation(const std::shared_ptr<MKAnnotation>& annotation) {
    // Only a real insertion notifies the view. A null, duplicate or invalid annotation changes
    // nothing and causes no redraw.
    if (insertAnnotation(annotation, true)) contentDidChange();
}

void MKMapViewModel::addAnnotations(const std::vector<std::shared_ptr<MKAnnotation>>& annotations) {
    // A start can bring thousands: the table grows once and the view hears of the change once.
    annotations_.reserve(annotations_.size() + annotations.size());
    bool added = false;
    // insertAnnotation sits to the left of ||. If it were on the right, short-circuiting would
    // skip every annotation after the first one that was added.
    for (const auto& annotation : annotations) added = insertAnnotation(annotation, true) || added;
    if (added) contentDidChange();
}

bool MKMapViewModel::insertAnnotation(const std::shared_ptr<MKAnnotation>& annotation, bool refuseInvalid) {
    // Entries are keyed by the raw pointer, so adding the same object twice is a no-op that
    // returns false.
    if (!annotation || annotations_.count(annotation.get()) != 0) return false;
    const CLLocationCoordinate2D coordinate = annotation->coordinate();
    // Coordinates are checked only when refuseInvalid is set; every caller shown here passes true.
    if (refuseInvalid && !CLLocationCoordinate2DIsValid(coordinate)) {
        // The platform would place such a pin somewhere meaningless; leave it off the map instead.
        mapLog()->write(OSLogType::Error,
                        "addAnnotation: refused an annotation with the invalid coordinate (" +
                            std::to_string(coordinate.latitude) + ", " +
                            std::to_string(coordinate.longitude) + ")");
        return false;
    }
    // nextOrder_ gives each new annotation a rising number. annotations() and
    // updateAnnotationViews sort by this number to keep the order in which annotations were added.
    AnnotationEntry entry{annotation, MKMapPointForCoordinate(coordinate), nextOrder_++, nullptr};
    // Entries keep their address in the map's nodes: the index carries it to the painter.
    const auto placed = annotations_.emplace(annotation.get(), std::move(entry)).first;
    // The index stores the entry's address as its cookie. forEachAnnotationAndViewInMapRect and
    // updateAnnotationViews read it back, so the index and annotations_ must always change
    // together.
    index_.insert(annotation.get(), placed->second.point, &placed->second);
    // annotationsGeneration_ also rises when views come and go (makeView, recycleView).
    // annotationPlacesGeneration_ rises only when an annotation is added, removed or moved.
    ++annotationsGeneration_;
    ++annotationPlacesGeneration_;
    return true;
}

void MKMapViewModel::removeAnnotation(const std::shared_ptr<MKAnnotation>& annotation) {
    if (!annotation || annotations_.count(annotation.get()) == 0) return;
    // Dragging and selection are ended while the entry still exists, so the delegate callbacks
    // they fire can still find the view through viewForAnnotation.
    if (drag_.annotation == annotation) cancelDrag();
    if (selected_ == annotation) deselectAnnotation(annotation, false);
    eraseAnnotation(annotation.get());
    contentDidChange();
}

void MKMapViewModel::removeAnnotations(const std::vector<std::shared_ptr<MKAnnotation>>& annotations) {
    // Each removal redraws separately; null and unknown annotations are skipped.
    for (const auto& annotation : annotations) removeAnnotation(annotation);
}

void MKMapViewModel::eraseAnnotation(const MKAnnotation* annotation) {
    const auto found = annotations_.find(annotation);
    if (found == annotations_.end()) return;
    // The view is recycled first, because it needs the entry's slot in withViews_. The index is
    // then cleared using the stored point, and only after that is the entry erased, so the index
    // never keeps its address.
    recycleView(found->second);
    index_.remove(annotation, found->second.point);
    annotations_.erase(found);
    ++annotationsGeneration_;
    ++annotationPlacesGeneration_;
}

// annotations_ has no useful order, so entry pointers are sorted by insertion number. For example,
// adding A, B and C and then removing B gives A, C.
std::vector<std::shared_ptr<MKAnnotation>> MKMapViewModel::annotations() const {
    std::vector<const AnnotationEntry*> entries;
    entries.reserve(annotations_.size());
    for (const auto& [key, entry] : annotations_) entries.push_back(&entry);
    std::sort(entries.begin(), entries.end(),
              [](const auto* a, const auto* b) { return a->order < b->order; });
    std::vector<std::shared_ptr<MKAnnotation>> result;
    result.reserve(entries.size());
    for (const auto* entry : entries) result.push_back(entry->annotation);
    return result;
}

// Turns a raw pointer, such as one reported by the index, back into the owning shared_ptr. Returns
// null when the annotation is not on the map.
std::shared_ptr<MKAnnotation> MKMapViewModel::annotationForPointer(const MKAnnotation* annotation) const {
    const auto found = annotations_.find(annotation);
    return found == annotations_.end() ? nullptr : found->second.annotation;
}

void MKMapViewModel::annotationChanged(const std::shared_ptr<MKAnnotation>& annotation) {
    if (!annotation) return;
    const auto found = annotations_.find(annotation.get());
    if (found == annotations_.end()) return;
    const CLLocationCoordinate2D coordinate = annotation->coordinate();
    if (CLLocationCoordinate2DIsValid(coordinate)) {
        const MKMapPoint point = MKMapPointForCoordinate(coordinate);
        // The index is updated only when the map point actually changes. Removing uses the old
        // point and inserting uses the new one.
        if (!(point == found->second.point)) {
            index_.remove(annotation.get(), found->second.point);
            found->second.point = point;
            index_.insert(annotation.get(), point, &found->second);
            ++annotationsGeneration_;
            ++annotationPlacesGeneration_;
        }
    } else if (annotation != userLocation_) {
        mapLog()->write(OSLogType::Error,
                        "annotationChanged: kept the last valid position of an annotation whose "
                        "coordinate became invalid");
    }
    // Called whether or not the annotation moved, so a change that leaves it in place still
    // reaches the view.
    annotationDidChange(*annotation);
}

namespace {

// Splits a rect that reaches across either edge of the world into its parts inside the world and
// calls `visitPart(part, shift)`, the shift being what moves a point of the part to where the rect
// sees it.
template <typename VisitPart>
void forEachWorldPart(const MKMapRect& rect, VisitPart&& visitPart) {
    if (MKMapRectIsEmpty(rect)) return;
    // A rect at least one world wide covers every x. It is visited as a single full-world part
    // with shift 0, so no point is reported twice.
    if (rect.size.width >= kMKMapWorldSide) {
        visitPart(MKMapRectMake(0, rect.origin.y, kMKMapWorldSide, rect.size.height), 0.0);
        return;
    }
    // With W the world side, suppose origin.x wraps to start = W - 10 and the width is 30. Then
    // end = W + 20: the first part is [W - 10, W), and the second is [0, 20) with shift + W, so a
    // point at x = 5 is reported at W + 5.
    const double start = MKMapPointWrapX(rect.origin.x);
    const double shift = rect.origin.x - start;
    const double end = start + rect.size.width;
    visitPart(MKMapRectMake(start, rect.origin.y, std::min(end, kMKMapWorldSide) - start, rect.size.height),
              shift);
    if (end > kMKMapWorldSide) {
        visitPart(MKMapRectMake(0, rect.origin.y, end - kMKMapWorldSide, rect.size.height),
                  shift + kMKMapWorldSide);
    }
}

}  // namespace

void MKMapViewModel::forEachAnnotationInMapRect(
    const MKMapRect& rect, const std::function<void(const MKAnnotation&, MKMapPoint)>& visit) const {
    // Points are reported in the rect's own x frame. The parts do not overlap, so each annotation
    // is visited at most once.
    forEachWorldPart(rect, [&](const MKMapRect& part, double shift) {
        index_.visitRect(part, [&](const MKAnnotation* annotation, MKMapPoint point) {
            visit(*annotation, {point.x + shift, point.y});
        });
    });
}

void MKMapViewModel::forEachAnnotationAndViewInMapRect(
    const MKMapRect& rect,
    const std::function<void(const MKAnnotation&, MKMapPoint, const MKAnnotationView*)>& visit) const {
    forEachWorldPart(rect, [&](const MKMapRect& part, double shift) {
        // The cookie is the entry stored at insertion, so its view is reached without a map
        // lookup. The view is null for annotations that have none.
        index_.visitItems(part, [&](const MKAnnotation* annotation, MKMapPoint point, const void* cookie) {
            const auto* entry = static_cast<const AnnotationEntry*>(cookie);
            visit(*annotation, {point.x + shift, point.y}, entry->view.get());
        });
    });
}

std::vector<std::shared_ptr<MKAnnotation>> MKMapViewModel::annotationsInMapRect(const MKMapRect& rect) const {
    std::vector<std::shared_ptr<MKAnnotation>> result;
    forEachAnnotationInMapRect(rect, [&](const MKAnnotation& annotation, MKMapPoint) {
        // Every annotation the index reports was inserted together with an entry, so at() finds
        // it.
        result.push_back(annotations_.at(&annotation).annotation);
    });
    return result;
}

// ---- Annotation views

std::shared_ptr<MKAnnotationView> MKMapViewModel::viewForAnnotation(const MKAnnotation* annotation) const {
    const auto found = annotations_.find(annotation);
    return found == annotations_.end() ? nullptr : found->second.view;
}

std::shared_ptr<MKAnnotationView> MKMapViewModel::dequeueReusableAnnotationView(
    const std::string& reuseIdentifier) {
    // Last in, first out. Returns null when this identifier has no queued view, so the caller
    // makes a new one.
    const auto found = reuseQueues_.find(reuseIdentifier);
    if (found == reuseQueues_.end() || found->second.empty()) return nullptr;
    auto view = std::move(found->second.back());
    found->second.pop_back();
    return view;
}

std::shared_ptr<MKAnnotationView> MKMapViewModel::makeView(AnnotationEntry& entry) {
    std::shared_ptr<MKAnnotationView> view;
    // The delegate gets the first chance to supply a view. Only the fallback pin or user-location
    // view gets a callout decided here: it is allowed only when the title is not empty.
    if (auto delegate = delegate_.lock()) view = delegate->viewForAnnotation(*this, entry.annotation);
    if (!view) {
        if (entry.annotation == userLocation_) {
            view = std::make_shared<MKUserLocationView>(entry.annotation, "MKUserLocationView");
        } else {
            view = std::make_shared<MKPinAnnotationView>(entry.annotation, "MKPinAnnotationView");
        }
        view->setCanShowCallout(!entry.annotation->title().empty());
    }
    // Binds the annotation even for a view the delegate supplied, which may be a dequeued view
    // still holding an earlier one.
    view->setAnnotation(entry.annotation);
    entry.view = view;
    // withViews_ is a dense list of the entries that have views. Each entry stores its own slot
    // number so it can be removed in constant time.
    entry.withViewsAt = withViews_.size();
    withViews_.push_back(&entry);
    ++annotationsGeneration_;
    annotationViewDidChange(*entry.annotation);
    return view;
}

void MKMapViewModel::recycleView(AnnotationEntry& entry) {
    if (!entry.view) return;
    auto view = std::move(entry.view);
    entry.view.reset();
    // Swap-remove: the last entry moves into the leaving entry's slot and is given that slot
    // number. With [A, B, C] and A leaving, C takes slot 0 and the list becomes [C, B]. When the
    // entry is already last, it only rewrites itself before the pop.
    withViews_.back()->withViewsAt = entry.withViewsAt;
    withViews_[entry.withViewsAt] = withViews_.back();
    withViews_.pop_back();
    ++annotationsGeneration_;
    annotationViewDidChange(*entry.annotation);
    // The view is reset before it is queued. A view that finds its queue full is simply released.
    view->prepareForReuse();
    auto& queue = reuseQueues_[view->reuseIdentifier()];
    if (queue.size() < kReuseQueueLimit) queue.push_back(std::move(view));
}

void MKMapViewModel::updateAnnotationViews(double marginPoints) {
    // The margin is given in view points and converted to map points through the zoom scale; for
    // example, 100 points at zoomScale 0.5 gives 200 map points on each side. A negative margin
    // counts as 0.
    const double margin = std::max(marginPoints, 0.0) / zoomScale_;
    const MKMapRect area = MKMapRectInset(visibleMapRect(), -margin, -margin);
    // Thousands of annotations can lie in the area: each is stamped with this pass through the entry
    // the index carries, not collected into a set, and the new ones keep their order for the sort.
    const uint64_t pass = ++viewPass_;
    std::vector<std::pair<uint64_t, const MKAnnotation*>> needViews;
    forEachWorldPart(area, [&](const MKMapRect& part, double) {
        index_.visitItems(part, [&](const MKAnnotation* annotation, MKMapPoint, const void* cookie) {
            // The cookie is the map's own (non-const) entry.
            auto* entry = const_cast<AnnotationEntry*>(static_cast<const AnnotationEntry*>(cookie));
            // The stamp also keeps an annotation from being queued twice for a view in the same
            // pass.
            if (entry->seenInPass == pass) return;
            entry->seenInPass = pass;
            if (!entry->view) needViews.emplace_back(entry->order, annotation);
        });
    });
    // Out of sight and neither selected nor dragged: back to the reuse queue first, so that the views
    // made below can be dequeued from it.
    std::vector<AnnotationEntry*> leaving;
    // Leaving entries are collected first and recycled afterwards, because recycleView reorders
    // withViews_ and would make this loop skip entries.
    for (AnnotationEntry* entry : withViews_) {
        if (entry->seenInPass == pass) continue;
        const MKAnnotation* annotation = entry->annotation.get();
        // The selected and the dragged annotation keep their views even when they are out of
        // sight.
        if (selected_.get() == annotation || drag_.annotation.get() == annotation) continue;
        leaving.push_back(entry);
    }
    for (AnnotationEntry* entry : leaving) recycleView(*entry);
    // New views in the order the annotations were added, like the platform's batch.
    std::sort(needViews.begin(), needViews.end());
    std::vector<std::shared_ptr<MKAnnotationView>> added;
    for (const auto& [order, annotation] : needViews) {
        // The delegate may have removed annotations while making the views before.
        const auto found = annotations_.find(annotation);
        // Also skipped when the annotation already got a view, for example through a delegate call
        // made during an earlier makeView.
        if (found == annotations_.end() || found->second.view) continue;
        added.push_back(makeView(found->second));
    }
    if (!added.empty()) {
        // The delegate hears once per pass, with all the new views together.
        if (auto delegate = delegate_.lock()) delegate->didAddAnnotationViews(*this, added);
    }
}

// ---- Selection

void MKMapViewModel::selectAnnotation(const std::shared_ptr<MKAnnotation>& annotation, bool animated) {
    if (!annotation) return;
    const auto found = annotations_.find(annotation.get());
    // Selecting an unknown or already selected annotation does nothing. The previous selection is
    // cleared first, so the delegate hears the deselect before the select.
    if (found == annotations_.end() || selected_ == annotation) return;
    if (selected_) deselectAnnotation(selected_, animated);
    // Selecting right after adding works: the view is made on demand.
    std::shared_ptr<MKAnnotationView> view = found->second.view;
    if (!view) {
        view = makeView(found->second);
        // A view made on demand is reported to the delegate as a batch of one.
        if (auto delegate = delegate_.lock()) delegate->didAddAnnotationViews(*this, {view});
    }
    // The delegate may have removed the annotation meanwhile.
    if (annotations_.count(annotation.get()) == 0) return;
    selected_ = annotation;
    // The flag is set directly on the view; no setter is called.
    view->selected_ = true;
    contentDidChange();
    if (auto delegate = delegate_.lock()) delegate->didSelectAnnotationView(*this, view);
}

void MKMapViewModel::deselectAnnotation(const std::shared_ptr<MKAnnotation>& given, bool) {
    // A copy: callers pass selected_ itself, which is reset below.
    const std::shared_ptr<MKAnnotation> annotation = given;
    if (!annotation || selected_ != annotation) return;
    // Only the selected annotation can be dragged (see beginDrag), so deselecting it cancels any
    // drag in progress.
    if (drag_.annotation == annotation) cancelDrag();
    selected_.reset();
    // The content is redrawn even when there is no view, but the delegate hears about the deselect
    // only when a view exists.
    std::shared_ptr<MKAnnotationView> view = viewForAnnotation(annotation.get());
    contentDidChange();
    if (!view) return;
    view->selected_ = false;
    if (auto delegate = delegate_.lock()) delegate->didDeselectAnnotationView(*this, view);
}

std::vector<std::shared_ptr<MKAnnotation>> MKMapViewModel::selectedAnnotations() const {
    // There is at most one selected annotation, so the list holds zero or one item.
    if (!selected_) return {};
    return {selected_};
}

void MKMapViewModel::calloutAccessoryTapped(const std::shared_ptr<MKAnnotationView>& view,
                                            const std::shared_ptr<MKCalloutAccessoryView>& control) {
    // Taps on accessories that are not controls are ignored.
    if (!view || !control || !control->isControl()) return;
    if (auto delegate = delegate_.lock())
        delegate->annotationViewCalloutAccessoryControlTapped(*this, view, control);
}

// ---- Dragging

void MKMapViewModel::setDragState(const std::shared_ptr<MKAnnotationView>& view,
                                  MKAnnotationViewDragState state) {
    const MKAnnotationViewDragState old = view->dragState_;
    view->dragState_ = state;
    // The delegate receives both the new state and the old one.
    if (auto delegate = delegate_.lock()) delegate->annotationViewDidChangeDragState(*this, view, state, old);
}

bool MKMapViewModel::beginDrag(const std::shared_ptr<MKAnnotation>& annotation) {
    // A drag needs all of these: no drag already running, the annotation selected, and a draggable
    // view in state None. It starts from the entry's current point.
    if (!annotation || drag_.annotation || selected_ != annotation) return false;
    const auto found = annotations_.find(annotation.get());
    if (found == annotations_.end()) return false;
    const auto view = found->second.view;
    if (!view || !view->isDraggable() || view->dragState() != MKAnnotationViewDragState::None) return false;
    drag_ = {annotation, found->second.point};
    setDragState(view, MKAnnotationViewDragState::Starting);
    return true;
}

void MKMapViewModel::dragTo(MKMapPoint point) {
    if (!drag_.annotation) return;
    const auto view = viewForAnnotation(drag_.annotation.get());
    if (!view) return;
    // Only y is clamped to the world. x is left unwrapped so a drag can cross the world's edge;
    // endDrag wraps it.
    drag_.point = {point.x, std::clamp(point.y, 0.0, kMKMapWorldSide)};
    // The first move turns Starting into Dragging. endDrag requires Dragging, so a drag that never
    // moved is cancelled instead of ended.
    if (view->dragState() == MKAnnotationViewDragState::Starting)
        setDragState(view, MKAnnotationViewDragState::Dragging);
    contentDidChange();
}

void MKMapViewModel::endDrag() {
    if (!drag_.annotation) return;
    const auto view = viewForAnnotation(drag_.annotation.get());
    if (!view || view->dragState() != MKAnnotationViewDragState::Dragging) {
        cancelDrag();
        return;
    }
    const auto annotation = drag_.annotation;
    // drag_ is cleared before the coordinate is written, so annotationChanged and the callbacks it
    // triggers run with no drag in progress.
    const MKMapPoint point{MKMapPointWrapX(drag_.point.x), drag_.point.y};
    drag_ = {};
    // The annotation has its new place before the delegate hears "ending".
    annotation->setCoordinate(MKCoordinateForMapPoint(point));
    annotationChanged(annotation);
    setDragState(view, MKAnnotationViewDragState::Ending);
    // Both transitions are reported one after the other: Ending, then back to None.
    setDragState(view, MKAnnotationViewDragState::None);
}

void MKMapViewModel::cancelDrag() {
    if (!drag_.annotation) return;
    const auto view = viewForAnnotation(drag_.annotation.get());
    // The annotation keeps its old coordinate. Clearing drag_ and redrawing puts the pin back
    // where it was before the delegate hears Canceling.
    drag_ = {};
    contentDidChange();
    if (!view) return;
    setDragState(view, MKAnnotationViewDragState::Canceling);
    setDragState(view, MKAnnotationViewDragState::None);
}

}  // namespace platform
