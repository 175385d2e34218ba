// The table's selection and the user's input on its rows: clicks, the
// keyboard's moves, and the Delete menu and its confirmation.

#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QMenu>

#include <algorithm>

#include "platform/ui/TableView.hpp"

namespace platform {

TableViewCell* TableView::cellForRow(IndexPath indexPath) const {
    auto found = visible_.find(indexPath);
    return found == visible_.end() ? nullptr : found->second;
}

std::vector<IndexPath> TableView::indexPathsForVisibleRows() const {
    std::vector<IndexPath> paths;
    paths.reserve(visible_.size());
    for (const auto& [indexPath, cell] : visible_) paths.push_back(indexPath);
    return paths;
}

std::optional<IndexPath> TableView::indexPathForRow(QPointF viewportPoint) const {
    for (const auto& [indexPath, cell] : visible_) {
        if (cell->geometry().contains(viewportPoint.toPoint())) return indexPath;
    }
    return std::nullopt;
}

void TableView::selectRow(std::optional<IndexPath> indexPath, ScrollPosition position) {
    if (selected_) {
        if (auto* cell = cellForRow(*selected_)) cell->setSelected(false);
    }
    selected_ = indexPath;
    selectedName_ = indexPath ? nameOfRow(*indexPath) : std::nullopt;
    updateFocusRing();
    if (!indexPath) return;
    if (auto* cell = cellForRow(*indexPath)) cell->setSelected(true);
    if (position != ScrollPosition::None) scrollToRow(*indexPath, position);
}

void TableView::deselectRow(IndexPath indexPath) {
    if (selected_ == indexPath) selectRow(std::nullopt);
}

void TableView::userSelect(IndexPath indexPath) {
    auto delegate = delegate_.lock();
    if (selected_ && *selected_ != indexPath) {
        const IndexPath previous = *selected_;
        selectRow(std::nullopt);
        if (delegate) delegate->didDeselectRow(*this, previous);
    }
    selectRow(indexPath);
    if (delegate) delegate->didSelectRow(*this, indexPath);
}

void TableView::mousePressEvent(QMouseEvent* event) {
    setFocus(Qt::MouseFocusReason);
    if (event->button() == Qt::LeftButton) {
        if (auto indexPath = indexPathForRow(event->position())) userSelect(*indexPath);
    }
    event->accept();
}

void TableView::mouseReleaseEvent(QMouseEvent* event) {
    event->accept();
}

void TableView::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
        case Qt::Key_Delete:
        case Qt::Key_Backspace:
            // As the swipe shows a row's Delete button before anything is deleted: the row's Delete
            // menu, which Return (or a click) confirms and Escape leaves.
            if (selected_) confirmDelete(*selected_);
            event->accept();
            return;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            // Choosing the highlighted row, as a click on it does.
            if (selected_ && selected_->section < numberOfSections() &&
                selected_->row < numberOfRows(selected_->section)) {
                userSelect(*selected_);
            }
            event->accept();
            return;
        case Qt::Key_Up:
        case Qt::Key_Down:
        case Qt::Key_PageUp:
        case Qt::Key_PageDown:
        case Qt::Key_Home:
        case Qt::Key_End:
            // Only Return (or a click) chooses the highlighted row, so moving through the list never
            // acts on a row.
            moveHighlight(event->key());
            event->accept();
            return;
        default:
            QAbstractScrollArea::keyPressEvent(event);
    }
}

std::optional<IndexPath> TableView::firstRow() const {
    for (int s = 0; s < numberOfSections(); ++s) {
        if (numberOfRows(s) > 0) return IndexPath{s, 0};
    }
    return std::nullopt;
}

std::optional<IndexPath> TableView::lastRow() const {
    for (int s = numberOfSections() - 1; s >= 0; --s) {
        if (numberOfRows(s) > 0) return IndexPath{s, numberOfRows(s) - 1};
    }
    return std::nullopt;
}

std::optional<IndexPath> TableView::adjacentRow(IndexPath from, bool down) const {
    int s = from.section, r = from.row + (down ? 1 : -1);
    while (s >= 0 && s < numberOfSections() && (r < 0 || r >= numberOfRows(s))) {
        s += down ? 1 : -1;
        r = down ? 0 : numberOfRows(s) - 1;
    }
    if (s < 0 || s >= numberOfSections()) return std::nullopt;
    return IndexPath{s, r};
}

std::optional<IndexPath> TableView::rowAtContentY(double y) const {
    for (int s = 0; s < numberOfSections(); ++s) {
        const Section& section = sections_[static_cast<size_t>(s)];
        if (section.rows.count() == 0) continue;
        const double rowsTop = section.top + section.header;
        if (y < rowsTop + section.rows.total())
            return IndexPath{s, std::max(0, section.rows.rowAt(y - rowsTop))};
    }
    return lastRow();
}

void TableView::moveHighlight(int key) {
    const std::optional<IndexPath> first = firstRow();
    if (!first) return;
    const std::optional<IndexPath> current = selected_ && selected_->section < numberOfSections() &&
                                                     selected_->row < numberOfRows(selected_->section)
                                                 ? selected_
                                                 : std::nullopt;
    const auto neighbour = [this](IndexPath from, bool down) { return adjacentRow(from, down); };
    std::optional<IndexPath> next;
    switch (key) {
        case Qt::Key_Home:
            next = first;
            break;
        case Qt::Key_End:
            next = lastRow();
            break;
        case Qt::Key_Up:
        case Qt::Key_Down:
            // From no highlight, Down starts at the first row.
            if (!current) {
                if (key == Qt::Key_Down) next = first;
                break;
            }
            next = neighbour(*current, key == Qt::Key_Down);
            break;
        default: {
            // A screenful, the part of the view below a pinned header: the row that far from the
            // highlighted one's top, never further (it is then in view, or just below it); at
            // least the neighbour, so a row taller than the view cannot hold the key.
            if (!current) {
                next = first;
                break;
            }
            const bool down = key == Qt::Key_PageDown;
            measureRowsAround(*current, viewport()->height(), viewport()->height());
            const double page = std::max(1.0, viewport()->height() - headerHeight_);
            const double top = rectForRow(*current).top();
            if (down) {
                next = rowAtContentY(top + page);
            } else {
                next = rowAtContentY(std::max(0.0, top - page));
                if (next && rectForRow(*next).top() < top - page) next = neighbour(*next, true);
            }
            if (!next || *next == *current) next = neighbour(*current, down);
            break;
        }
    }
    if (!next) return;
    selectRow(*next);
    scrollToRow(*next, ScrollPosition::None);
}

void TableView::focusInEvent(QFocusEvent* event) {
    QAbstractScrollArea::focusInEvent(event);
    updateFocusRing();
}

void TableView::focusOutEvent(QFocusEvent* event) {
    QAbstractScrollArea::focusOutEvent(event);
    updateFocusRing();
}

QMenu* TableView::contextMenuForRow(IndexPath indexPath) {
    auto dataSource = dataSource_.lock();
    if (!dataSource || !dataSource->canEditRow(*this, indexPath)) return nullptr;
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    auto* remove = menu->addAction(QCoreApplication::translate("TableView", "Delete"));
    QPointer<TableView> self(this);
    // The menu waits for the user while the rows may move under it (a list re-sorted by a position
    // fix, a filter, a reload): the answer is for the row asked about, not for its old place.
    AskedRow asked{indexPath, dataSource->identifierForRow(*this, indexPath), rowsGeneration_};
    connect(remove, &QAction::triggered, this, [self, asked] {
        if (!self) return;
        if (const auto now = self->rowNow(asked)) self->commitDelete(*now);
    });
    return menu;
}

std::optional<IndexPath> TableView::rowNow(const AskedRow& asked) {
    if (!asked.identifier) {
        if (asked.rowsGeneration == rowsGeneration_) return asked.indexPath;
        return std::nullopt;
    }
    return rowNamed(*asked.identifier, asked.indexPath);
}

std::optional<std::string> TableView::nameOfRow(IndexPath indexPath) {
    auto dataSource = dataSource_.lock();
    if (!dataSource || indexPath.section < 0 || indexPath.section >= numberOfSections() ||
        indexPath.row < 0 || indexPath.row >= numberOfRows(indexPath.section)) {
        return std::nullopt;
    }
    return dataSource->identifierForRow(*this, indexPath);
}

std::optional<IndexPath> TableView::rowNamed(const std::string& identifier, IndexPath hint) {
    if (nameOfRow(hint) == identifier) return hint;
    for (int s = 0; s < numberOfSections(); ++s) {
        for (int r = 0; r < numberOfRows(s); ++r) {
            if (nameOfRow({s, r}) == identifier) return IndexPath{s, r};
        }
    }
    return std::nullopt;
}

void TableView::confirmDelete(IndexPath indexPath) {
    if (indexPath.section >= numberOfSections() || indexPath.row >= numberOfRows(indexPath.section)) return;
    QMenu* menu = contextMenuForRow(indexPath);
    if (menu == nullptr) return;
    scrollToRow(indexPath, ScrollPosition::None);
    const QRectF row = rectForRow(indexPath).translated(0, -contentOffset());
    menu->setActiveAction(menu->actions().value(0));
    menu->popup(viewport()->mapToGlobal(QPoint(viewport()->width() / 2, qRound(row.bottom()))));
}

void TableView::contextMenuEvent(QContextMenuEvent* event) {
    const auto indexPath = indexPathForRow(event->pos());
    if (!indexPath) return;
    if (QMenu* menu = contextMenuForRow(*indexPath)) menu->popup(event->globalPos());
}

void TableView::commitDelete(IndexPath indexPath) {
    auto dataSource = dataSource_.lock();
    if (!dataSource || indexPath.section >= numberOfSections() ||
        indexPath.row >= numberOfRows(indexPath.section) || !dataSource->canEditRow(*this, indexPath)) {
        return;
    }
    // Deleting the current row hands its place on to the row after it, or the one before at the end
    // of its rows, so that Delete after Delete goes on through them. Its rows are the run of sections
    // the data source says go on one into the next (TableViewDataSource::sectionContinuesInNext); a
    // row of the next run takes over only once its own run has no rows left (a list's last valid
    // row deleted made the first of its deleted rows current, and the next Delete, Return acted on
    // that). The heirs are known by name (the data source may move rows about or reload them all),
    // else by the place they have once the deleted row is gone; failing both, the row now standing
    // where the deleted one stood, or the last row. Without this nothing was current after a delete,
    // and the next Delete did nothing until an arrow key made a row current again.
    const bool wasCurrent = selected_ == indexPath;
    const auto neighbour = [&](bool down, bool withinRun) -> std::optional<IndexPath> {
        if (!withinRun) return adjacentRow(indexPath, down);
        int s = indexPath.section, r = indexPath.row + (down ? 1 : -1);
        while (r < 0 || r >= numberOfRows(s)) {
            const int next = s + (down ? 1 : -1);
            if (next < 0 || next >= numberOfSections()) return std::nullopt;
            if (!dataSource->sectionContinuesInNext(*this, std::min(s, next))) return std::nullopt;
            s = next;
            r = down ? 0 : numberOfRows(s) - 1;
        }
        return IndexPath{s, r};
    };
    // Rows are counted across sections, as places in the whole table.
    const auto placeOf = [this](IndexPath row) {
        int place = row.row;
        for (int s = 0; s < row.section; ++s) place += numberOfRows(s);
        return place;
    };
    const auto rowAtPlace = [this](int place) -> std::optional<IndexPath> {
        for (int s = 0; s < numberOfSections(); ++s) {
            if (place < numberOfRows(s)) return IndexPath{s, place};
            place -= numberOfRows(s);
        }
        return std::nullopt;
    };
    const int place = placeOf(indexPath);
    // An heir without a name is known by the place it will have once the deleted row is gone.
    struct Heir {
        std::optional<std::string> name;
        int place;
    };
    std::vector<Heir> heirs;
    for (const bool withinRun : {true, false}) {
        for (const bool down : {true, false}) {
            if (const auto adjacent = neighbour(down, withinRun)) {
                heirs.push_back({nameOfRow(*adjacent), placeOf(*adjacent) - (down ? 1 : 0)});
            }
        }
    }

    dataSource->commitDelete(*this, indexPath);
    // Still current: nothing was deleted (the change could not be written).
    if (!wasCurrent || selected_) return;
    std::optional<IndexPath> heir;
    for (const Heir& candidate : heirs) {
        heir = candidate.name ? rowNamed(*candidate.name, indexPath) : rowAtPlace(candidate.place);
        if (heir) break;
    }
    if (!heir) heir = rowAtPlace(place);
    if (!heir) heir = lastRow();
    if (!heir) return;
    selectRow(*heir);
    scrollToRow(*heir, ScrollPosition::None);
}

}  // namespace platform
