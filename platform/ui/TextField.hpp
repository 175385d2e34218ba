#pragma once

#include <QLineEdit>

#include <memory>

#include "platform/ui/ReturnKeyType.hpp"
#include "platform/ui/TextFieldDelegate.hpp"
#include "platform/ui/TextFieldEditTracker.hpp"

namespace platform {

// A one-line text input over QLineEdit with the delegate calls of the platform's text field, counted
// exactly (see TextFieldEditTracker). Text set through this class's setText is programmatic: no delegate
// call (QLineEdit::setText called on the base counts as a user edit). Begin
// and end editing follow keyboard focus. Return goes on to the field's parents (a sheet's default
// button) unless the delegate's textFieldShouldReturn answers false. Main thread only.
class TextField : public QLineEdit {
    Q_OBJECT

  public:
    explicit TextField(QWidget* parent = nullptr);
    ~TextField() override;

    void setDelegate(std::weak_ptr<TextFieldDelegate> delegate) { delegate_ = std::move(delegate); }
    // Programmatic text: replaces the text and puts the caret at its end without telling the delegate.
    void setText(const QString& text);
    ReturnKeyType returnKeyType() const { return returnKeyType_; }
    void setReturnKeyType(ReturnKeyType type) { returnKeyType_ = type; }
    // A clear button at the field's end while it has text; it empties the field (a user edit).
    void setClearButtonShown(bool shown);
    bool isClearButtonShown() const { return clearAction_ != nullptr; }
    bool isEditing() const { return editing_; }
    // How the focus came that began the editing under way (or the last one): a click into the field
    // is the user asking for it, Tab passing through it or a program putting the keys there is not.
    Qt::FocusReason editingFocusReason() const { return editingFocusReason_; }
    bool becomeFirstResponder();
    void resignFirstResponder() { clearFocus(); }

  protected:
    bool event(QEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

  private:
    std::weak_ptr<TextFieldDelegate> delegate_;
    std::unique_ptr<TextFieldEditTracker> tracker_;
    ReturnKeyType returnKeyType_ = ReturnKeyType::Default;
    bool editing_ = false;
    Qt::FocusReason editingFocusReason_ = Qt::OtherFocusReason;
    bool returnTaken_ = false;  // during a key's event: the delegate answered its Return with false
    QAction* clearAction_ = nullptr;
};

}  // namespace platform
