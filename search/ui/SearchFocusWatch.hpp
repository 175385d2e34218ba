#pragma once

#include <QObject>

#include <memory>

namespace tervolo::search {

class QuovaLocationSearchController;

// Tells the controller when the focus leaves the field or the result list it watches. A child of
// what it watches, so it goes with it.
class SearchFocusWatch : public QObject {
  public:
    SearchFocusWatch(QObject* watched, std::weak_ptr<QuovaLocationSearchController> controller)
        : QObject(watched), controller_(std::move(controller)) {}

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    std::weak_ptr<QuovaLocationSearchController> controller_;
};

}  // namespace tervolo::search
