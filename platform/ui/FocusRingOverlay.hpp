#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

#include <optional>

namespace platform {

// The focus ring of a widget whose content covers all of it (a map, a table's rows), so a ring of
// its own paint would lie under that content: a child along its edges, raised over the rest, that
// lets every click through to what is under it. The owner sizes, raises and shows it.
class FocusRingOverlay final : public QWidget {
  public:
    // `backdrop`: what usually lies under the band; the palette's base colour where none is given.
    FocusRingOverlay(QWidget* parent, const QString& name, std::optional<QColor> backdrop = std::nullopt);

    // Shows it along the parent's edges, over the parent's other children, or hides it.
    void showAlongParent(bool shown);

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    std::optional<QColor> backdrop_;
};

}  // namespace platform
