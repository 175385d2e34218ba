/*
 * Serves geocoding requests from tables that a test fills in, with one answer per text or
 * coordinate key. start() records each request and looks up its key. It then either delivers the
 * answer through a shared serial queue or, once holdReverseLookups() has been called, parks a
 * reverse lookup until answerHeld(). Every table and counter sits behind one mutex. Each request
 * carries a shared cancelled flag that its Cancel closure, its queued delivery and its held entry
 * all see.
 */
#include "testsupport/location/ScriptedGeocoderService.hpp"

#include <atomic>

#include "platform/dispatch/DispatchQueue.hpp"
#include "platform/text/Numbers.hpp"

namespace tervolo::testsupport {

// make_shared is needed because start() gives its Cancel closures weak_from_this(), which works
// only for an object owned by a shared_ptr.
std::shared_ptr<ScriptedGeocoderService> ScriptedGeocoderService::install() {
    auto service = std::make_shared<ScriptedGeocoderService>();
    platform::GeocoderService::setCurrentForTesting(service);
    return service;
}

void ScriptedGeocoderService::uninstall() {
    platform::GeocoderService::setCurrentForTesting(nullptr);
}

// answerCoordinate and start() both build the key here, so a scripted coordinate matches a request
// only when describe() gives the same text for both numbers.
std::string ScriptedGeocoderService::coordinateKey(platform::CLLocationCoordinate2D coordinate) {
    return platform::text::describe(coordinate.latitude) + "," +
           platform::text::describe(coordinate.longitude);
}

void ScriptedGeocoderService::answerText(const std::string& text, Answer answer) {
    std::lock_guard lock(mutex_);
    byText_[text] = std::move(answer);
}

void ScriptedGeocoderService::answerCoordinate(platform::CLLocationCoordinate2D coordinate, Answer answer) {
    std::lock_guard lock(mutex_);
    byCoordinate_[coordinateKey(coordinate)] = std::move(answer);
}

namespace {

void deliverScriptedGeocoderAnswer(const ScriptedGeocoderService::Answer& answer,
                                   platform::GeocoderService::Completion completion,
                                   std::shared_ptr<std::atomic<bool>> cancelled) {
    // One queue, created on the first delivery and shared by every instance and every request.
    static auto queue = platform::DispatchQueue::serial("testsupport.geocoder");
    queue->asyncAfter(answer.delay, [answer, completion = std::move(completion), cancelled] {
        // The flag is checked when the answer falls due, not when it is scheduled, so a cancel in
        // between drops the completion.
        if (cancelled->load()) return;
        if (answer.error) {
            completion(std::nullopt, answer.error);
        } else {
            completion(answer.placemarks, std::nullopt);
        }
    });
}

}  // namespace

platform::GeocoderService::Cancel ScriptedGeocoderService::start(Request request, Completion completion) {
    Answer answer;
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    bool held = false;
    {
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
        const auto& table = request.kind == Request::Kind::forward ? byText_ : byCoordinate_;
        const auto key =
            request.kind == Request::Kind::forward ? request.text : coordinateKey(request.coordinate);
        // An unscripted key keeps the default Answer (no placemarks, no error, no delay), which
        // reaches the completion as an empty result.
        if (auto it = table.find(key); it != table.end()) answer = it->second;
        // A held lookup keeps its own copy of the completion, and the one passed in is not
        // delivered here.
        if (holdReverse_ && request.kind == Request::Kind::reverse) {
            held_.push_back(Held{request.coordinate, completion, cancelled});
            held = true;
        }
    }
    if (!held) deliverScriptedGeocoderAnswer(answer, std::move(completion), cancelled);
    std::weak_ptr<ScriptedGeocoderService> weak = weak_from_this();
    // The closure holds the service weakly, so it may run after the service is gone and then only
    // sets the flag; each call adds one more cancel.
    return [weak, cancelled] {
        cancelled->store(true);
        if (auto self = weak.lock()) {
            std::lock_guard lock(self->mutex_);
            ++self->cancels_;
        }
    };
}

std::vector<platform::GeocoderService::Request> ScriptedGeocoderService::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

int ScriptedGeocoderService::cancelCount() const {
    std::lock_guard lock(mutex_);
    return cancels_;
}

void ScriptedGeocoderService::holdReverseLookups() {
    std::lock_guard lock(mutex_);
    holdReverse_ = true;
}

size_t ScriptedGeocoderService::heldCount() const {
    std::lock_guard lock(mutex_);
    return held_.size();
}

platform::CLLocationCoordinate2D ScriptedGeocoderService::heldCoordinate(size_t n) const {
    std::lock_guard lock(mutex_);
    return n < held_.size() ? held_[n].coordinate : platform::kCLLocationCoordinate2DInvalid;
}

bool ScriptedGeocoderService::answerHeld(size_t n, Answer answer) {
    Completion completion;
    std::shared_ptr<std::atomic<bool>> cancelled;
    {
        std::lock_guard lock(mutex_);
        // An answered entry keeps an empty completion and stays in held_, so heldCount() still
        // counts it and a second answer is refused.
        if (n >= held_.size() || !held_[n].completion || held_[n].cancelled->load()) return false;
        completion = std::move(held_[n].completion);
        held_[n].completion = nullptr;
        cancelled = held_[n].cancelled;
    }
    deliverScriptedGeocoderAnswer(answer, std::move(completion), std::move(cancelled));
    return true;
}

platform::CLPlacemark makePlacemark(const std::string& name, double latitude, double longitude,
                                    const std::string& street, const std::string& city,
                                    const std::string& country) {
    platform::CLPlacemark placemark;
    placemark.name = name;
    placemark.location = platform::CLLocation(latitude, longitude);
    // An empty string leaves that address field as CLPlacemark has it by default.
    if (!street.empty()) placemark.thoroughfare = street;
    if (!city.empty()) placemark.locality = city;
    if (!country.empty()) placemark.country = country;
    return placemark;
}

}  // namespace tervolo::testsupport
