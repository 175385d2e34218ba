// The point details screen's text: the title and subtitle with their clear
// buttons, the height of the three text views, the tag name field and the
// adding of a tag by name.
#include <QApplication>

#include <cmath>
#include <limits>

#include "logging/LoggerMetadataValue.hpp"
#include "logging/QLLogging.hpp"
#include "platform/dispatch/Date.hpp"
#include "platform/text/Numbers.hpp"
#include "platform/text/UUID.hpp"
#include "platform/text/Unicode.hpp"
#include "points/QuovaMapPointStore.hpp"
#include "points/QuovaPointTag.hpp"
#include "points/QuovaPointTagStore.hpp"
#include "pointscreens/PointDetailsContent.hpp"
#include "pointscreens/PointDetailsViewController.hpp"
#include "pointscreens/WriteFailureAlert.hpp"

namespace tervolo::pointscreens {

bool PointDetailsViewController::textViewShouldChangeText(platform::TextView& view,
                                                          const platform::TextReplacement& change) {
    // The return key ends editing (and goes on to the sheet, which saves); a pasted text with line
    // feeds in it stays.
    if (change.text == QStringLiteral("\n")) {
        view.clearFocus();
        return false;
    }
    return true;
}

void PointDetailsViewController::textViewDidBeginEditing(platform::TextView& view) {
    if (&view == titleView_.data()) {
        if (clearTitleButton_) clearTitleButton_->show();
    } else if (&view == subtitleView_.data()) {
        if (clearSubtitleButton_) clearSubtitleButton_->show();
    } else {
        QLLogInfo("Editing in unknown textView, nothing to do.");
    }
}

void PointDetailsViewController::textViewDidEndEditing(platform::TextView& view) {
    if (&view == titleView_.data()) {
        if (clearTitleButton_) clearTitleButton_->hide();
    } else if (&view == subtitleView_.data()) {
        if (clearSubtitleButton_) clearSubtitleButton_->hide();
    } else {
        QLLogInfo("Editing ended in unknown textView, nothing to do.");
    }
}

void PointDetailsViewController::textViewDidChange(platform::TextView& view) {
    pointHasBeenEdited_ = true;
    markPointAsEdited();
    followTextDirection(&view);
    setHeightConstraint(&view);
}

void PointDetailsViewController::clearTitleButtonPressed() {
    QLLogInfo("clearTitleButton(sender:)");
    if (!titleView_) return;
    // Clearing only makes room for a new title: a point always keeps one
    // (an empty title is never stored), so the empty field alone is no edit.
    // The first typed character is.
    titleView_->setText(QString());
    if (clearTitleButton_) clearTitleButton_->hide();
    setHeightConstraint(titleView_);
}

void PointDetailsViewController::clearSubtitleButtonPressed() {
    QLLogInfo("clearSubtitleButton(sender:)");
    if (!subtitleView_) return;
    const bool hadText = !subtitleView_->text().isEmpty();
    subtitleView_->setText(QString());
    if (clearSubtitleButton_) clearSubtitleButton_->hide();
    if (hadText) {
        pointHasBeenEdited_ = true;
        markPointAsEdited();
    }
    setHeightConstraint(subtitleView_);
}

void PointDetailsViewController::setHeightConstraint(platform::TextView* textView) {
    QWidget* root = viewIfLoaded();
    if (!textView || !root) return;
    const bool sideBySide = bottomStackView_ && bottomStackView_->direction() == QBoxLayout::LeftToRight;
    // The room the clear button takes beside the text: its width and the space before it.
    std::optional<double> clearWidth;
    if (textView == titleView_.data() && clearTitleButton_)
        clearWidth = clearTitleButton_->width() + kClearButtonSpacing;
    if (textView == subtitleView_.data() && clearSubtitleButton_)
        clearWidth = clearSubtitleButton_->width() + kClearButtonSpacing;
    // The width the column has: the scrolled content's once laid out (narrower than the view by the
    // scroll bar while it shows), the view's before.
    const QWidget* content = scrollArea_ ? scrollArea_->widget() : nullptr;
    const int columnWidth =
        content != nullptr && content->testAttribute(Qt::WA_Resized) ? content->width() : root->width();
    const double width =
        textMeasureWidth(columnWidth, sideBySide && textView == pointInfoTextView_.data(), clearWidth);
    const bool textRow = textView == titleView_.data() || textView == subtitleView_.data();
    const double limit = textRow ? textRowHeightLimit(root->height()) : std::numeric_limits<double>::max();
    const platform::TextView::HeightFit fit = textView->heightFitting(width, limit);
    const double height = fit.height;
    if (textRow) {
        // A text held to the row's limit scrolls; its bar stays while it does, so the text keeps
        // one width and is not laid out again for a bar that comes and goes.
        const Qt::ScrollBarPolicy bar = fit.scrolls ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff;
        if (textView->verticalScrollBarPolicy() != bar) textView->setVerticalScrollBarPolicy(bar);
    }
    if (textView == titleView_.data()) {
        QLLogInfo("Setting title height constraint to " + platform::text::describe(height) + ".");
        titleHeight_->setConstant(height);
        clearTitleButtonTopDistance_->setConstant(clearButtonTopDistance(
            height, clearTitleButton_ ? std::optional<double>(clearTitleButton_->height()) : std::nullopt));
    } else if (textView == subtitleView_.data()) {
        QLLogInfo("Setting subtitle height constraint to " + platform::text::describe(height) + ".");
        subtitleHeight_->setConstant(height);
        clearSubtitleButtonTopDistance_->setConstant(clearButtonTopDistance(
            height,
            clearSubtitleButton_ ? std::optional<double>(clearSubtitleButton_->height()) : std::nullopt));
    } else if (textView == pointInfoTextView_.data()) {
        QLLogInfo("Setting pointInfoTextViewHeight constraint to " + platform::text::describe(height) + ".");
        pointInfoTextViewHeight_->setConstant(height);
    } else {
        QLLogInfo("Can't set height constraint for unknown view.");
    }
    root->updateGeometry();
    root->update();
}

// --- the tag name field --------------------------------------------------------

bool PointDetailsViewController::textFieldShouldClear(platform::TextField& field) {
    field.setText(QString());
    if (saveNewTagButton_) saveNewTagButton_->setEnabled(false);
    return false;
}

void PointDetailsViewController::textFieldDidChange(platform::TextField& field) {
    if (&field != editTagTextField_.data()) return;
    // While the editor is open the text also filters the tag table and loses
    // its spaces.
    if (observingTagText_) {
        QLLogInfo(std::string("textDidChangeNotificationHandler(notification:) in ") + __FILE__ + ":" +
                  std::to_string(__LINE__));
        tagTextDidChange(field);
        return;
    }
    // The field's own clear button empties it as a user edit: the same as
    // textFieldShouldClear, the save button follows the text.
    if (field.text().isEmpty()) {
        textFieldShouldClear(field);
    } else if (saveNewTagButton_) {
        saveNewTagButton_->setEnabled(true);
    }
}

bool PointDetailsViewController::textFieldShouldReturn(platform::TextField& field) {
    if (!field.text().isEmpty()) submitNewTag(field.text().toStdString());
    moveFocusOutOfTagEditor();
    field.resignFirstResponder();
    field.setText(QString());
    hideTagEditor();
    return false;
}

platform::Result<std::shared_ptr<points::QuovaPointTag>> PointDetailsViewController::tagNamed(
    const std::string& name) {
    auto& store = points::QuovaPointTagStore::shared();
    if (std::shared_ptr<points::QuovaPointTag> tag = store.tagWithTitle(name)) {
        QLLogDebug("tag " + name + " exists already, tag UUID: " + tag->uuid());
        return tag;
    }
    auto tag = points::QuovaPointTag::make(name);
    tag->setUuid(platform::UUID::random().uuidString());
    tag->setColorString(std::nullopt);
    tag->setCreatedAt(platform::Date::now());
    tag->setLastSavedAt(std::nullopt);
    tag->setDeletedAt(std::nullopt);
    tag->setHiddenAt(std::nullopt);
    tag->setLastSavedByAppVersion(std::nullopt);
    tag->save();
    if (auto error = store.addTag(tag)) return *error;
    return tag;
}

bool PointDetailsViewController::submitNewTag(const std::string& name) {
    if (name.empty()) {
        QLLogInfo("not adding tag with length zero");
        return false;
    }
    QLLogInfo("adding tag with title " + logging::debugQuoted(name));
    const auto found = tagNamed(name);
    if (!found.ok()) {
        // No tag file, so no tag: a chip now would be a tag that is gone
        // at the next start, and the point would name nothing.
        presentWriteFailure(*this, "Tag Not Saved", found.error(), "The tag was not added.",
                            points::RecordKind::tag);
        return false;
    }
    const std::shared_ptr<points::QuovaPointTag>& tag = found.value();
    // Chosen here (Return, the tag entry's save button, a row of the tag table), the tag is the
    // person's, as one made by Return is, whatever made it first: a session's save that made it for
    // the name being typed no longer takes it back on Cancel.
    std::erase_if(tagsMadeForTheSession_, [&tag](const std::shared_ptr<points::QuovaPointTag>& made) {
        return made == tag || (made && made->uuid() == tag->uuid());
    });
    if (tagFlowView_) {
        if (isChipTitle(tag->title())) {
            QLLogDebug("Tag already in tagView, nothing to do.");
            return true;
        }
        const auto color = tagColorFromString(tag->colorString());
        if (color) QLLogDebug("using colorString " + *tag->colorString() + " for new tag");
        addChip(tag->title(), tag->uuid(), color);
    }
    showChipArea();
    applyConstraints();
    if (!point_) return true;
    // The chip holds the new tag until "Save"; the shared point is not touched
    // before, so "Cancel" leaves it as it was.
    const std::string wanted = platform::text::lowercased(tag->uuid());
    if (point_->tags()) {
        for (const std::string& identifier : *point_->tags()) {
            if (platform::text::lowercased(identifier) == wanted) {
                QLLogDebug("Tag UUID already attached to point, nothing to do.");
                return true;
            }
        }
    }
    pointHasBeenEdited_ = true;
    markPointAsEdited();
    return true;
}

bool PointDetailsViewController::isChipTitle(const std::string& title) const {
    if (!tagFlowView_) return false;
    // A chip of the same name in another Unicode form is this tag.
    for (const QString& chip : tagFlowView_->allTagTitles()) {
        if (platform::text::canonicallyEqual(chip.toStdString(), title)) return true;
    }
    return false;
}

std::string PointDetailsViewController::typedTagName() const {
    if (!editTagTextField_ || !editTagStackView_ || editTagStackView_->isHidden()) return {};
    return editTagTextField_->text().toStdString();
}

bool PointDetailsViewController::takeTypedTagName() {
    const std::string name = typedTagName();
    if (name.empty()) return true;
    QLLogInfo("the typed tag name is added before the save");
    if (!submitNewTag(name)) return false;
    moveFocusOutOfTagEditor();
    editTagTextField_->setText(QString());
    hideTagEditor();
    return true;
}

std::optional<std::string> PointDetailsViewController::typedTagForTheSession() {
    const std::string name = typedTagName();
    if (name.empty()) return std::nullopt;
    const bool known = points::QuovaPointTagStore::shared().tagWithTitle(name) != nullptr;
    const auto found = tagNamed(name);
    if (!found.ok()) {
        // Logged only: an alert would take the keys from the name being typed, which stays in its
        // field for Save (which reports it then). The point's own edits are written without it.
        QLLogError("the tag name typed in the tag entry could not be saved for the session: " +
                   found.error().fullDescription());
        return std::nullopt;
    }
    const std::shared_ptr<points::QuovaPointTag>& tag = found.value();
    if (isChipTitle(tag->title())) return std::nullopt;
    if (!known) tagsMadeForTheSession_.push_back(tag);
    QLLogInfo("the typed tag name is saved with the point for the session, the tag entry left as it is");
    return tag->uuid();
}

void PointDetailsViewController::removeTagsNoPointUses(
    std::vector<std::shared_ptr<points::QuovaPointTag>> tags) {
    if (tags.empty()) return;
    // Every stored point counts, deleted and hidden ones too (the list can bring those back), and
    // this screen's, as it was just written or written back.
    auto points = points::QuovaMapPointStore::shared().allPoints();
    if (point_) points.push_back(point_);
    const auto used = [&points](const points::QuovaPointTag& tag) {
        const std::string wanted = platform::text::lowercased(tag.uuid());
        for (const auto& point : points) {
            if (!point || !point->tags()) continue;
            for (const std::string& identifier : *point->tags())
                if (platform::text::lowercased(identifier) == wanted) return true;
        }
        return false;
    };
    bool removed = false;
    for (const auto& tag : tags) {
        if (!tag || used(*tag)) continue;
        if (auto error = points::QuovaPointTagStore::shared().removeNewTag(tag)) {
            // An unused tag left behind loses nothing: it is offered in the tag table like any other.
            QLLogError("the tag " + logging::debugQuoted(tag->title()) +
                       " made on this screen could not be taken back: " + error->fullDescription());
            continue;
        }
        std::erase(tagsMadeForTheSession_, tag);
        removed = true;
    }
    if (removed && tagTableView_ && !tagTableView_->isHidden()) tagTableView_->reloadData();
}

// --- the tag editor ----------------------------------------------------------------

void PointDetailsViewController::addTagButtonPressed() {
    QLLogDebug(std::string(__func__) + " in " + __FILE__ + ":" + std::to_string(__LINE__));
    // The name is typed next, so the name field takes the keys, by a click as by a key: a desktop
    // has no on-screen keyboard that a focused field would bring up over the table. It takes them
    // before "+" goes, which would hand them to whatever follows it.
    if (editTagStackView_ && editTagTextField_) {
        editTagStackView_->show();
        editTagTextField_->setFocus(Qt::OtherFocusReason);
    }
    showTagEditor();
}

bool PointDetailsViewController::tagEditorHasFocus() const {
    const QWidget* focus = QApplication::focusWidget();
    if (focus == nullptr) return false;
    for (const QWidget* part : {static_cast<const QWidget*>(editTagStackView_.data()),
                                static_cast<const QWidget*>(tagTableView_.data())}) {
        if (part != nullptr && (part == focus || part->isAncestorOf(focus))) return true;
    }
    return false;
}

void PointDetailsViewController::moveFocusOutOfTagEditor() {
    // The keys go on at "+" when the editor they were in closes: a focused widget that is hidden
    // hands them to whatever follows it, or to nothing.
    if (!addTagButton_ || !tagEditorHasFocus()) return;
    addTagButton_->show();
    addTagButton_->setFocus(Qt::OtherFocusReason);
}

void PointDetailsViewController::saveNewTagButtonPressed() {
    QLLogDebug(std::string(__func__) + " in " + __FILE__ + ":" + std::to_string(__LINE__));
    if (editTagTextField_) {
        submitNewTag(editTagTextField_->text().toStdString());
        moveFocusOutOfTagEditor();
        editTagTextField_->resignFirstResponder();
        editTagTextField_->setText(QString());
    }
    hideTagEditor();
}

void PointDetailsViewController::cancelEditTagButtonPressed() {
    QLLogDebug(std::string(__func__) + " in " + __FILE__ + ":" + std::to_string(__LINE__));
    hideTagEditor();
}

void PointDetailsViewController::showTagEditor() {
    if (addTagButton_) addTagButton_->hide();
    if (addTagInfoLabel_) addTagInfoLabel_->hide();
    if (editTagStackView_) editTagStackView_->show();
    if (tagTableView_) {
        tagTableView_->show();
        tagTableView_->reloadData();
    }
    updateTagTableHeight();
    if (saveNewTagButton_) {
        saveNewTagButton_->setEnabled(editTagTextField_ && !editTagTextField_->text().isEmpty());
    }
    observingTagText_ = true;
    // In a sheet smaller than the screen's content the editor is scrolled into sight, the field
    // first: a "+" that opens something out of view looks as if it did nothing.
    if (scrollArea_ && editTagStackView_) {
        if (QWidget* content = scrollArea_->widget(); content != nullptr && content->layout() != nullptr)
            content->layout()->activate();
        if (tagTableView_) scrollArea_->ensureWidgetVisible(tagTableView_, 0, 0);
        scrollArea_->ensureWidgetVisible(editTagStackView_, 0, 0);
    }
}

void PointDetailsViewController::hideTagEditor() {
    moveFocusOutOfTagEditor();
    if (addTagButton_) addTagButton_->show();
    if (editTagStackView_) editTagStackView_->hide();
    if (tagTableView_) tagTableView_->hide();
    if (tagFlowView_ && tagFlowView_->allTags().empty() && addTagInfoLabel_) addTagInfoLabel_->show();
    observingTagText_ = false;
}

void PointDetailsViewController::updateTagTableHeight() {
    const int rows = tagTableRowCount();
    double height = 0;
    if (rows >= 1) {
        height = rows * kTagRowHeight;
        if (map_ && map_->height() < height) height = map_->height() * 0.9;
    }
    tagTableViewHeight_->setConstant(height);
    updateTagTableStop(rows);
}

void PointDetailsViewController::updateTagTableStop(int rows) {
    if (!tagTableView_) return;
    // A table that lists nothing (a name typed that no stored tag starts with) has no height: as a
    // Tab stop its ring would show nowhere and Return there would do nothing, not even add the name.
    const Qt::FocusPolicy wanted = rows > 0 ? Qt::StrongFocus : Qt::NoFocus;
    if (tagTableView_->focusPolicy() == wanted) return;
    tagTableView_->setFocusPolicy(wanted);
    const QWidget* focus = QApplication::focusWidget();
    const bool keysInTable =
        focus != nullptr && (focus == tagTableView_ || tagTableView_->isAncestorOf(focus));
    // Emptied with the keys in it (its last row's tag deleted): they go back to the name.
    if (rows == 0 && keysInTable && editTagTextField_ && editTagTextField_->isVisible())
        editTagTextField_->setFocus(Qt::OtherFocusReason);
}

}  // namespace tervolo::pointscreens
