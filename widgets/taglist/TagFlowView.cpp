/*
 * Lays out tag chips as a wrapping list: tagViews_ holds the chips and tagBackgroundViews_ holds,
 * at the same index, the wrapper widget each chip is parented to. Each style setter stores its
 * value and relays it to the existing chips, and createNewTagView applies every stored value to a
 * new chip. Adding, inserting and removing chips, and most setters that change a chip's size, end
 * in rearrangeViews. It deletes and rebuilds the row widgets, flows the chips into rows, aligns
 * each row and records the row, chip and shadow frames. paintEvent draws shadows from those shadow
 * frames, and sizeHint reports a height from the row count.
 */
#include "widgets/taglist/TagFlowView.hpp"

#include <QApplication>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>

#include <algorithm>
#include <cmath>

#include "platform/foundation/OSLog.hpp"
#include "platform/ui/DrawingShadow.hpp"

namespace tervolo::widgets::taglist {

namespace {

// New chips get this 12-point font through textFont_ until setTextFont replaces it.
QFont defaultTextFont() {
    QFont font;
    font.setPointSizeF(12);
    return font;
}

// Each value is rounded on its own with std::round, so (10.5, 0, 20.4, 30) becomes x 11, width 20.
QRect pixelRect(double x, double y, double width, double height) {
    return QRect(static_cast<int>(std::round(x)), static_cast<int>(std::round(y)),
                 static_cast<int>(std::round(width)), static_cast<int>(std::round(height)));
}

// Indices out of range are a caller's mistake: say so where a developer looks,
// and carry on.
void reportIndex(const char* operation, int index, size_t count) {
    // A function-local static, so the log handle is made once, on the first report.
    static const auto log = platform::OSLog::make("org.tervolo.TervoloNG", "taglist");
    // Reads, for example, "TagFlowView.insertTagView: index 7 outside 0…3"; the caller decides
    // which upper bound to pass.
    log->write(platform::OSLogType::Debug, std::string("TagFlowView.") + operation + ": index " +
                                               std::to_string(index) + " outside 0…" + std::to_string(count));
}

}  // namespace

std::optional<TagFlowView::Alignment> TagFlowView::alignmentFromRawValue(int rawValue) {
    // Only raw values 0 through 4 map to an Alignment; anything else gives nullopt rather than an
    // out-of-range enum.
    if (rawValue < 0 || rawValue > 4) return std::nullopt;
    return static_cast<Alignment>(rawValue);
}

TagFlowView::TagFlowView(QWidget* parent) : QWidget(parent), textFont_(defaultTextFont()) {}

TagFlowView::~TagFlowView() = default;

template <class Apply>
void TagFlowView::relay(Apply apply) {
    for (TagView* tag : tagViews_) apply(*tag);
}

void TagFlowView::setTextColor(const QColor& color) {
    textColor_ = color;
    relay([&](TagView& tag) { tag.setTextColor(color); });
}
void TagFlowView::setSelectedTextColor(const QColor& color) {
    selectedTextColor_ = color;
    relay([&](TagView& tag) { tag.setSelectedTextColor(color); });
}
void TagFlowView::setTagLineBreakMode(LineBreakMode mode) {
    tagLineBreakMode_ = mode;
    relay([&](TagView& tag) { tag.setTitleLineBreakMode(mode); });
}
void TagFlowView::setTagBackgroundColor(const QColor& color) {
    tagBackgroundColor_ = color;
    relay([&](TagView& tag) { tag.setTagBackgroundColor(color); });
}
void TagFlowView::setTagHighlightedBackgroundColor(std::optional<QColor> color) {
    tagHighlightedBackgroundColor_ = color;
    relay([&](TagView& tag) { tag.setHighlightedBackgroundColor(color); });
}
void TagFlowView::setTagSelectedBackgroundColor(std::optional<QColor> color) {
    tagSelectedBackgroundColor_ = color;
    relay([&](TagView& tag) { tag.setSelectedBackgroundColor(color); });
}
void TagFlowView::setCornerRadius(double radius) {
    cornerRadius_ = radius;
    relay([&](TagView& tag) { tag.setCornerRadius(radius); });
}
void TagFlowView::setBorderWidth(double width) {
    borderWidth_ = width;
    relay([&](TagView& tag) { tag.setBorderWidth(width); });
}
void TagFlowView::setBorderColor(std::optional<QColor> color) {
    borderColor_ = color;
    relay([&](TagView& tag) { tag.setBorderColor(color); });
}
void TagFlowView::setSelectedBorderColor(std::optional<QColor> color) {
    selectedBorderColor_ = color;
    relay([&](TagView& tag) { tag.setSelectedBorderColor(color); });
}
// Padding changes a chip's intrinsic size, so the rows are rebuilt after the new value reaches
// every chip.
void TagFlowView::setPaddingY(double padding) {
    paddingY_ = padding;
    relay([&](TagView& tag) { tag.setPaddingY(padding); });
    rearrangeViews();
}
void TagFlowView::setPaddingX(double padding) {
    paddingX_ = padding;
    relay([&](TagView& tag) { tag.setPaddingX(padding); });
    rearrangeViews();
}
// Margins only affect spacing between chips and rows, so they are kept here and not relayed to
// chips.
void TagFlowView::setMarginY(double margin) {
    marginY_ = margin;
    rearrangeViews();
}
void TagFlowView::setMarginX(double margin) {
    marginX_ = margin;
    rearrangeViews();
}
void TagFlowView::setMinWidth(double width) {
    minWidth_ = width;
    rearrangeViews();
}
void TagFlowView::setAlignment(Alignment alignment) {
    alignment_ = alignment;
    rearrangeViews();
}
// The shadow setters go through rearrangeViews, which ends in update(), so paintEvent redraws with
// the new value.
void TagFlowView::setShadowColor(const QColor& color) {
    shadowColor_ = color;
    rearrangeViews();
}
void TagFlowView::setShadowRadius(double radius) {
    shadowRadius_ = radius;
    rearrangeViews();
}
void TagFlowView::setShadowOffset(QSizeF offset) {
    shadowOffset_ = offset;
    rearrangeViews();
}
void TagFlowView::setShadowOpacity(float opacity) {
    shadowOpacity_ = opacity;
    rearrangeViews();
}
// Showing or hiding the remove button changes chip widths, so the layout is rebuilt.
void TagFlowView::setEnableRemoveButton(bool enable) {
    enableRemoveButton_ = enable;
    relay([&](TagView& tag) { tag.setEnableRemoveButton(enable); });
    rearrangeViews();
}
void TagFlowView::setRemoveButtonIconSize(double size) {
    removeButtonIconSize_ = size;
    relay([&](TagView& tag) { tag.setRemoveButtonIconSize(size); });
    rearrangeViews();
}
void TagFlowView::setRemoveIconLineWidth(double width) {
    removeIconLineWidth_ = width;
    relay([&](TagView& tag) { tag.setRemoveIconLineWidth(width); });
    rearrangeViews();
}
void TagFlowView::setRemoveIconLineColor(const QColor& color) {
    removeIconLineColor_ = color;
    relay([&](TagView& tag) { tag.setRemoveIconLineColor(color); });
    rearrangeViews();
}
void TagFlowView::setTextFont(const QFont& font) {
    textFont_ = font;
    relay([&](TagView& tag) { tag.setTextFont(font); });
    rearrangeViews();
}

// Returns a chip with no parent that carries every stored style; it joins the list only through
// attach.
TagView* TagFlowView::createNewTagView(const QString& title) {
    auto* tag = new TagView(title);
    tag->setTextColor(textColor_);
    tag->setSelectedTextColor(selectedTextColor_);
    tag->setTagBackgroundColor(tagBackgroundColor_);
    tag->setHighlightedBackgroundColor(tagHighlightedBackgroundColor_);
    tag->setSelectedBackgroundColor(tagSelectedBackgroundColor_);
    tag->setTitleLineBreakMode(tagLineBreakMode_);
    tag->setCornerRadius(cornerRadius_);
    tag->setBorderWidth(borderWidth_);
    tag->setBorderColor(borderColor_);
    tag->setSelectedBorderColor(selectedBorderColor_);
    tag->setPaddingX(paddingX_);
    tag->setPaddingY(paddingY_);
    tag->setTextFont(textFont_);
    tag->setRemoveIconLineWidth(removeIconLineWidth_);
    tag->setRemoveButtonIconSize(removeButtonIconSize_);
    tag->setEnableRemoveButton(enableRemoveButton_);
    tag->setRemoveIconLineColor(removeIconLineColor_);
    connectTagView(tag);
    // The handler holds the list without owning it: the list outlives its chips.
    QPointer<TagFlowView> list(this);
    // A long press selects the pressed chip and deselects every other chip; once the list is
    // destroyed the QPointer is null and the handler does nothing.
    tag->onLongPress = [list](TagView* pressed) {
        if (!list) return;
        for (TagView* each : list->tagViews_) each->setSelected(each == pressed);
    };
    return tag;
}

void TagFlowView::connectTagView(TagView* tag) {
    // Both connections use the list as context object, so they end when the list is destroyed.
    connect(tag, &QAbstractButton::clicked, this, [this, tag] { tagPressed(tag); });
    CloseButton* close = tag->removeButton();
    connect(close, &QAbstractButton::clicked, this, [this, close] { removeButtonPressed(close); });
}

TagView* TagFlowView::addTag(const QString& title) {
    TagView* tag = addTagView(createNewTagView(title));
    rearrangeViews();
    return tag;
}

// All chips are made first and attached in one pass, so the layout is rebuilt once.
std::vector<TagView*> TagFlowView::addTags(const std::vector<QString>& titles) {
    std::vector<TagView*> made;
    made.reserve(titles.size());
    for (const auto& title : titles) made.push_back(createNewTagView(title));
    return addTagViews(made);
}

// Wraps the chip in a new background widget of the chip's size and inserts both at the same index,
// which keeps the two vectors parallel; index must not exceed the current count.
void TagFlowView::attach(TagView* tagView, size_t index) {
    auto* background = new QWidget(this);
    background->resize(tagView->size());
    tagView->setParent(background);
    tagView->show();
    const auto offset = static_cast<std::ptrdiff_t>(index);
    tagViews_.insert(tagViews_.begin() + offset, tagView);
    tagBackgroundViews_.insert(tagBackgroundViews_.begin() + offset, background);
}

TagView* TagFlowView::addTagView(TagView* tagView) {
    attach(tagView, tagViews_.size());
    rearrangeViews();
    return tagView;
}

// Returns every chip in the list after the append, not only the ones passed in.
std::vector<TagView*> TagFlowView::addTagViews(const std::vector<TagView*>& tagViews) {
    for (TagView* tagView : tagViews) attach(tagView, tagViews_.size());
    rearrangeViews();
    return tagViews_;
}

TagView* TagFlowView::insertTag(const QString& title, int index) {
    return insertTagView(createNewTagView(title), index);
}

// An out-of-range index is logged and clamped: with 3 chips, -2 becomes 0 and 7 becomes 3, an
// append.
TagView* TagFlowView::insertTagView(TagView* tagView, int index) {
    const int count = static_cast<int>(tagViews_.size());
    if (index < 0 || index > count) {
        reportIndex("insertTagView", index, tagViews_.size());
        index = std::clamp(index, 0, count);
    }
    attach(tagView, static_cast<size_t>(index));
    rearrangeViews();
    return tagView;
}

void TagFlowView::setTitle(const QString& title, int index) {
    // Unlike insertion, a bad index is logged and ignored; the bound reported is the last valid
    // index, or 0 when the list is empty.
    if (index < 0 || index >= static_cast<int>(tagViews_.size())) {
        reportIndex("setTitle", index, tagViews_.size() == 0 ? 0 : tagViews_.size() - 1);
        return;
    }
    tagViews_[static_cast<size_t>(index)]->setTitle(title);
}

// Matches are collected first, walking from the back, then removed, so erasing never disturbs the
// walk; every chip with the title goes, and an empty title never matches.
void TagFlowView::removeTag(const QString& title) {
    std::vector<TagView*> matching;
    for (auto it = tagViews_.rbegin(); it != tagViews_.rend(); ++it) {
        if (!(*it)->title().isEmpty() && (*it)->title() == title) matching.push_back(*it);
    }
    for (TagView* tag : matching) removeTagView(tag);
}

void TagFlowView::removeTagView(TagView* tagView) {
    // Found by pointer identity, not by title.
    const auto it = std::find(tagViews_.begin(), tagViews_.end(), tagView);
    if (it == tagViews_.end()) {
        // Not ours: only taken out of wherever it was.
        if (tagView != nullptr) tagView->setParent(nullptr);
        rearrangeViews();
        return;
    }
    // The same position locates the chip's background in the parallel vector.
    const auto index = static_cast<size_t>(it - tagViews_.begin());
    QWidget* background = tagBackgroundViews_[index];
    tagViews_.erase(it);
    tagBackgroundViews_.erase(tagBackgroundViews_.begin() + static_cast<std::ptrdiff_t>(index));
    // The chip goes with its background view: the list held the only reference.
    background->hide();
    // Deletion waits for the event loop, so the chip may still be running code, such as its remove
    // button's click, when this is called.
    background->deleteLater();
    tagView->hide();
    rearrangeViews();
}

// Every background, and the chip inside it, is queued for deletion; with both vectors empty the
// layout builds no rows and rows_ becomes 0.
void TagFlowView::removeAllTags() {
    for (QWidget* background : tagBackgroundViews_) {
        background->hide();
        background->deleteLater();
    }
    tagViews_.clear();
    tagBackgroundViews_.clear();
    rearrangeViews();
}

// In list order.
std::vector<TagView*> TagFlowView::selectedTags() const {
    std::vector<TagView*> selected;
    for (TagView* tag : tagViews_) {
        if (tag->isSelected()) selected.push_back(tag);
    }
    return selected;
}

// Chips with empty titles are skipped, so this can be shorter than the chip count.
std::vector<QString> TagFlowView::allTagTitles() const {
    std::vector<QString> titles;
    for (TagView* tag : tagViews_) {
        if (!tag->title().isEmpty()) titles.push_back(tag->title());
    }
    return titles;
}

// The chip's own onTap runs before the delegate; the delegate is held weakly and skipped once it
// has expired.
void TagFlowView::tagPressed(TagView* tagView) {
    if (tagView->onTap) tagView->onTap(tagView);
    if (auto delegate = delegate_.lock()) delegate->tagPressed(tagView->title(), tagView, this);
}

void TagFlowView::removeButtonPressed(CloseButton* closeButton) {
    TagView* tagView = closeButton->tagView();
    // A close button with no chip reaches no delegate.
    if (tagView == nullptr) return;
    if (auto delegate = delegate_.lock()) delegate->tagRemoveButtonPressed(tagView->title(), tagView, this);
}

void TagFlowView::rearrangeViews() {
    // A chip that has the keys keeps them: moving it into a new row takes them away.
    QPointer<QWidget> focused = QApplication::focusWidget();
    // Focus is only restored for a widget inside the list.
    if (focused && !isAncestorOf(focused)) focused = nullptr;
    // Background views return to the list while the rows are built anew.
    for (QWidget* background : tagBackgroundViews_) background->setParent(this);
    for (QWidget* row : rowViews_) delete row;
    rowViews_.clear();
    rowFrames_.clear();
    // One empty frame per chip until finishRow places it.
    tagFrames_.assign(tagViews_.size(), QRectF());
    shadowFrames_.assign(tagViews_.size(), QRectF());

    const bool rightToLeft = layoutDirection() == Qt::RightToLeft;
    Alignment resolved = alignment_;
    // Leading and trailing follow the layout direction: under right to left, leading becomes right
    // and trailing becomes left.
    if (resolved == Alignment::leading) resolved = rightToLeft ? Alignment::right : Alignment::left;
    if (resolved == Alignment::trailing) resolved = rightToLeft ? Alignment::left : Alignment::right;
    const double listWidth = width();

    // Counts the rows started; it becomes rows_.
    int currentRow = 0;
    QWidget* rowView = nullptr;
    int rowTagCount = 0;
    double rowWidth = 0;
    double rowX = 0;
    double rowY = 0;
    double rowHeight = 0;
    // Chips of the current row: index, x in the row, chip width, background width.
    struct Placed {
        size_t index;
        double x;
        double chipWidth;
        double backgroundWidth;
    };
    std::vector<Placed> rowTags;

    // Places the finished row: its frame, and each chip at its x (mirrored
    // under right to left, within the row's content so no chip sticks out
    // past the trailing margin).
    auto finishRow = [&] {
        // No row was started when the list has no chips.
        if (rowView == nullptr) return;
        rowView->setGeometry(pixelRect(rowX, rowY, rowWidth, rowHeight));
        rowFrames_.emplace_back(rowX, rowY, rowWidth, rowHeight);
        // Leaves out the margin added after the last chip. With chips 50 and 30 and marginX 10,
        // rowWidth is 100 and contentWidth 90, so mirrored x values are 90-0-50=40 and 90-60-30=0.
        const double contentWidth = rowWidth - marginX_;
        for (const auto& placed : rowTags) {
            const double x = rightToLeft ? contentWidth - placed.x - placed.backgroundWidth : placed.x;
            QWidget* background = tagBackgroundViews_[placed.index];
            TagView* tag = tagViews_[placed.index];
            const double shown = std::max(placed.backgroundWidth, placed.chipWidth);
            background->setGeometry(pixelRect(x, 0, shown, tagViewHeight_));
            tag->setGeometry(pixelRect(0, 0, placed.chipWidth, tag->height()));
            tag->layoutSubviews();
            // Frames are in list coordinates, the row origin plus x. The shadow uses the width
            // before minWidth, so with minWidth 80 and a natural 50 the chip frame is 80 wide and
            // the shadow 50.
            tagFrames_[placed.index] = QRectF(rowX + x, rowY, placed.chipWidth, tag->height());
            shadowFrames_[placed.index] = QRectF(rowX + x, rowY, placed.backgroundWidth, tag->height());
        }
        rowTags.clear();
    };

    for (size_t i = 0; i < tagViews_.size(); ++i) {
        TagView* tag = tagViews_[i];
        // tagViewHeight_ ends as the last chip's height, and every row is spaced by it.
        const QSizeF natural = tag->intrinsicContentSize();
        double chipWidth = natural.width();
        const double chipHeight = natural.height();
        tag->resize(static_cast<int>(std::round(chipWidth)), static_cast<int>(std::round(chipHeight)));
        tagViewHeight_ = chipHeight;

        // A chip that makes the row exactly as wide as the list stays on it.
        if (rowTagCount == 0 || rowWidth + chipWidth > listWidth) {
            finishRow();
            currentRow += 1;
            rowView = new QWidget(this);
            rowViews_.push_back(rowView);
            // Row n starts at (n-1)*(height+marginY): with height 30 and marginY 5 the third row
            // is at y 70.
            rowY = (currentRow - 1) * (tagViewHeight_ + marginY_);
            rowHeight = 0;
            // A chip wider than the list is narrowed to the list width when it opens a row, though
            // minWidth can widen it again.
            chipWidth = std::min(chipWidth, listWidth);
            rowTagCount = 0;
            rowWidth = 0;
        }
        // The background takes the chip's size before minWidth widens the chip.
        const double backgroundWidth = chipWidth;
        chipWidth = std::max(minWidth_, chipWidth);
        tagBackgroundViews_[i]->setParent(rowView);
        tagBackgroundViews_[i]->show();
        rowTags.push_back({i, rowWidth, chipWidth, backgroundWidth});

        rowTagCount += 1;
        rowWidth += chipWidth + marginX_;
        // Recomputed after each chip, so the last value fits the whole row. Centred with listWidth
        // 200 and 150 of content, rowX is 25.
        switch (resolved) {
            case Alignment::center:
                rowX = (listWidth - (rowWidth - marginX_)) * 0.5;
                break;
            case Alignment::right:
                rowX = listWidth - (rowWidth - marginX_);
                break;
            // Left, and any other value, puts the row at x 0.
            default:
                rowX = 0;
                break;
        }
        rowHeight = std::max(tagViewHeight_, rowHeight);
    }
    finishRow();
    for (QWidget* row : rowViews_) row->show();
    rows_ = currentRow;
    // Runs after every widget has been moved into its new row.
    keepChipsInTabChain();
    // Focus is given back only if the widget is still visible and lost it during the rebuild.
    if (focused && focused->isVisible() && !focused->hasFocus()) focused->setFocus(Qt::OtherFocusReason);
    // Lets an enclosing layout ask sizeHint again once the row count may have changed.
    updateGeometry();
    update();
}

void TagFlowView::keepChipsInTabChain() {
    // A widget moved into a new parent goes to the end of its window's Tab chain: the chips' remove
    // buttons would come after everything else in the window. They follow the Tab stop before the
    // list, in chip order, so Tab goes through them where the list stands.
    QWidget* previous = previousInFocusChain();
    // Walks back to the nearest widget outside the list that takes focus; the list's own chips are
    // skipped.
    while (previous != nullptr && previous != this &&
           (previous->focusPolicy() == Qt::NoFocus || isAncestorOf(previous)))
        previous = previous->previousInFocusChain();
    // If the walk reaches the list or runs out, the Tab order stays as it is.
    if (previous == nullptr || previous == this) return;
    for (TagView* tag : tagViews_) {
        // A chip that takes the keys itself comes before its remove button.
        for (QWidget* stop : {static_cast<QWidget*>(tag), static_cast<QWidget*>(tag->removeButton())}) {
            if (stop == nullptr || stop->focusPolicy() == Qt::NoFocus) continue;
            QWidget::setTabOrder(previous, stop);
            previous = stop;
        }
    }
}

QSizeF TagFlowView::intrinsicContentSize() const {
    // Three rows of height 30 with marginY 5 give 3*35-5=100; with no rows the height is 0. The
    // width is the list's current width.
    double height = rows_ * (tagViewHeight_ + marginY_);
    if (rows_ >= 1) height -= marginY_;
    return {static_cast<double>(width()), height};
}

QSize TagFlowView::sizeHint() const {
    const QSizeF size = intrinsicContentSize();
    // Rounded up, so a fractional height is never cut off.
    return {static_cast<int>(std::ceil(size.width())), static_cast<int>(std::ceil(size.height()))};
}

// Returns copies; they change only when rearrangeViews runs again.
std::vector<QRectF> TagFlowView::rowFrames() const {
    return rowFrames_;
}
std::vector<QRectF> TagFlowView::tagFrames() const {
    return tagFrames_;
}

// A width change reflows the rows.
void TagFlowView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    rearrangeViews();
}

void TagFlowView::paintEvent(QPaintEvent*) {
    // An opacity of zero or below skips painting.
    if (shadowOpacity_ <= 0) return;
    QPainter painter(this);
    platform::Shadow shadow;
    shadow.color = shadowColor_;
    shadow.offset = QPointF(shadowOffset_.width(), shadowOffset_.height());
    shadow.opacity = shadowOpacity_;
    shadow.radius = shadowRadius_;
    // Each shadow uses a rounded-rect path with the list's corner radius, drawn within the frame
    // grown by 1 pixel on each side.
    for (const QRectF& frame : shadowFrames_) {
        QPainterPath path;
        path.addRoundedRect(frame, cornerRadius_, cornerRadius_);
        platform::drawShadow(
            painter, frame.adjusted(-1, -1, 1, 1), [&](QPainter& p) { p.fillPath(path, Qt::black); }, shadow);
    }
}

}  // namespace tervolo::widgets::taglist
