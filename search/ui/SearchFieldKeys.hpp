#pragma once

#include <QObject>

#include <memory>

namespace tervolo::search {

class QuovaLocationSearchController;

// The search field's keys that move through the result list reach the
// search before the field: the field keeps the focus (and its caret) while
// the highlight moves. A child of the field, so it goes with it.
class SearchFieldKeys : public QObject {
  public:
    SearchFieldKeys(QObject* field, std::weak_ptr<QuovaLocationSearchController> controller)
        : QObject(field), controller_(std::move(controller)) {}

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    std::weak_ptr<QuovaLocationSearchController> controller_;
};

}  // namespace tervolo::search
