/*
 * Gives tool dialogs integer ids for their controls and a shared base that reads and writes those
 * controls by id. Each id lives in a dynamic property set by TagControl. FindControl and ControlId
 * read it back by searching all of a window's descendants. ToolWindow adds single-shot timers that
 * are created on their first restart, keyed by id, and call OnTimer when they fire, plus builders
 * for parameter-set rows and ROI fields. It also handles Escape and Enter itself, puts the frame
 * back where it was after a hide, and keeps a window-system resize across shows. WaitCursor holds
 * the wait cursor for its own lifetime, and PostToWindow defers work to the GUI thread.
 */
#include "tools/gui/ToolWindowKit.h"

#include "app/AnalysisToolWindows.h"
#include "app/ToolServices.h"
#include "app/gui/DropDownCombo.h"
#include "platform/Ui.h"
#include "platform/gui/QtText.h"

#include <QAbstractButton>
#include <QApplication>
#include <QBoxLayout>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QResizeEvent>
#include <QTimer>
#include <QVariant>
#include <QWindow>

#include <vector>

namespace {

constexpr const char *kIdProperty = "vantelisControlId";

} // namespace

QWidget *FindControl(const QWidget *window, int id)
{
    // Zero is what ControlId answers for an untagged widget, so id 0 is refused rather than
    // matching the first untagged child.
    if (!window || id == 0)
        return nullptr;
    // findChildren searches recursively, so controls inside group boxes such as the ROI group are
    // found; if two share an id, the first in Qt's child order wins.
    for (QWidget *child : window->findChildren<QWidget *>()) {
        if (ControlId(child) == id)
            return child;
    }
    return nullptr;
}

int ControlId(const QWidget *control)
{
    if (!control)
        return 0;
    const QVariant id = control->property(kIdProperty);
    // A widget without the property answers 0, the id FindControl never looks for.
    return id.isValid() ? id.toInt() : 0;
}

void PostToWindow(QPointer<QWidget> window, std::function<void()> update)
{
    // The QPointer is tested when the call runs, not when it is posted: a window destroyed
    // meanwhile skips the update instead of running it against a dead widget.
    platform::ui::Ui().RunOnGuiThread(
        [window, update = std::move(update)] {
            if (window)
                update();
        },
        false);
}

ToolWindow::ToolWindow(const char *title, QWidget *parent) : QDialog(parent)
{
    setWindowTitle(platform::gui::ToQt(title));
    setModal(false);
}

ToolWindow::~ToolWindow() = default;

void ToolWindow::TagControl(int id, QWidget *control)
{
    control->setProperty(kIdProperty, id);
    // The object name follows from the id, for example 1042 gives "control1042".
    control->setObjectName(QStringLiteral("control%1").arg(id));
}

std::string ToolWindow::ControlText(int id) const
{
    using namespace platform::gui;
    QWidget *control = Control(id);
    if (auto *edit = qobject_cast<QLineEdit *>(control))
        return EditText(edit);
    if (auto *combo = qobject_cast<QComboBox *>(control))
        return ComboText(combo);
    if (auto *label = qobject_cast<QLabel *>(control))
        return KeptText(label, label->text());
    if (auto *button = qobject_cast<QAbstractButton *>(control))
        return KeptText(button, button->text());
    return std::string();
}

void ToolWindow::SetControlText(int id, const std::string &text)
{
    using namespace platform::gui;
    QWidget *control = Control(id);
    if (auto *edit = qobject_cast<QLineEdit *>(control))
        SetEditText(edit, text);
    else if (auto *combo = qobject_cast<QComboBox *>(control))
        SetComboEditText(combo, text);
    else if (auto *label = qobject_cast<QLabel *>(control))
        label->setText(ShowKept(label, text));
    else if (auto *button = qobject_cast<QAbstractButton *>(control))
        button->setText(ShowKept(button, text));
}

bool ToolWindow::IsChecked(int id) const
{
    auto *button = qobject_cast<QAbstractButton *>(Control(id));
    return button && button->isChecked();
}

void ToolWindow::SetChecked(int id, bool checked)
{
    if (auto *button = qobject_cast<QAbstractButton *>(Control(id)))
        button->setChecked(checked);
}

bool ToolWindow::IsControlEnabled(int id) const
{
    QWidget *control = Control(id);
    return control && control->isEnabled();
}

void ToolWindow::EnableControl(int id, bool enabled)
{
    if (QWidget *control = Control(id))
        control->setEnabled(enabled);
}

void ToolWindow::RestartTimer(int id, int milliseconds)
{
    // operator[] inserts a null pointer for an id seen the first time, which the check below turns
    // into a timer owned by this window.
    QTimer *&timer = m_timers[id];
    if (!timer) {
        timer = new QTimer(this);
        timer->setSingleShot(true);
        connect(timer, &QTimer::timeout, this, [this, id] { OnTimer(id); });
    }
    // Stopping first makes a restart push the deadline back, counting the full interval from this
    // call.
    timer->stop();
    timer->start(milliseconds);
}

void ToolWindow::KillTimer(int id)
{
    auto it = m_timers.find(id);
    if (it != m_timers.end())
        it->second->stop();
}

bool ToolWindow::TimerActive(int id) const
{
    auto it = m_timers.find(id);
    return it != m_timers.end() && it->second->isActive();
}

int ToolWindow::TimerInterval(int id) const
{
    // -1 both for a timer never created and for one stopped or already fired.
    return TimerActive(id) ? m_timers.at(id)->interval() : -1;
}

WaitCursor::WaitCursor()
{
    // Qt stacks override cursors, so nested WaitCursors each need their own restore; each
    // destructor pops exactly one.
    QApplication::setOverrideCursor(Qt::WaitCursor);
}

WaitCursor::~WaitCursor()
{
    QApplication::restoreOverrideCursor();
}

DropDownCombo *ToolWindow::AddParamSetRow(QBoxLayout *layout, int comboId, int saveId)
{
    auto *row = new QHBoxLayout;
    row->addWidget(new QLabel("Parameter Set", this));
    auto *combo = AddControl(comboId, new DropDownCombo(this));
    combo->setEditable(true);
    combo->setInsertPolicy(QComboBox::NoInsert);
    combo->setMinimumContentsLength(18);
    row->addWidget(combo, 1);
    auto *save = AddControl(saveId, new QPushButton("Save", this));
    save->setAutoDefault(false);
    row->addWidget(save);
    layout->addLayout(row);
    return combo;
}

QGroupBox *ToolWindow::AddRoiGroup(int left, int top, int right, int bottom)
{
    auto *group = new QGroupBox(" Region of Interest", this);
    auto *grid = new QGridLayout(group);
    const struct
    {
        int id;
        const char *label;
    } edits[] = {{left, "Left"}, {right, "Right"}, {top, "Top"}, {bottom, "Bottom"}};
    // Index i lays the fields out two to a row: Left at row 0, columns 0–1; Right at row 0,
    // columns 2–3; Top at row 1, columns 0–1; Bottom at row 1, columns 2–3.
    for (int i = 0; i < 4; ++i) {
        grid->addWidget(new QLabel(edits[i].label, group), i / 2, (i % 2) * 2);
        auto *edit = AddControl(edits[i].id, new QLineEdit(group));
        edit->setEnabled(false);
        edit->setMaximumWidth(70);
        grid->addWidget(edit, i / 2, (i % 2) * 2 + 1);
    }
    return group;
}

void ToolWindow::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape) {
        // reject hides the dialog through the overridden setVisible(false), so Escape also records
        // the frame position there.
        reject();
        return;
    }
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // The default button as the dialog has it now: the one it was built with, or a push button
        // that takes the default while it has the focus.
        for (QPushButton *button : findChildren<QPushButton *>()) {
            if (button->isDefault() && button->isVisible()) {
                if (button->isEnabled())
                    button->click();
                // Only the first visible default button counts; a disabled one swallows Enter
                // rather than passing it to another button.
                break;
            }
        }
        // Accepting here keeps Enter from reaching QDialog::keyPressEvent, whose own
        // default-button handling would otherwise run as well.
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void ToolWindow::setVisible(bool visible)
{
    if (!visible) {
        // The frame's place, as the window manager framed it: Qt would map the window again at its
        // client area's place, which a window manager takes for the frame's, one title bar lower.
        if (isVisible())
            m_hidden_at = windowHandle() ? windowHandle()->framePosition() : pos();
        QDialog::setVisible(false);
        return;
    }
    // Only a window coming back from hidden is moved; a show on a window already visible does not
    // make it jump.
    if (m_hidden_at && !isVisible())
        move(*m_hidden_at);
    // QDialog makes an auto-default push button the default on show when none is set. If the
    // window had no default before, any default it gains is cleared below, so Enter presses
    // nothing.
    std::vector<QPushButton *> defaults;
    for (QPushButton *button : findChildren<QPushButton *>())
        if (button->isDefault())
            defaults.push_back(button);
    QDialog::setVisible(true);
    if (!defaults.empty())
        return;
    for (QPushButton *button : findChildren<QPushButton *>())
        if (button->isDefault())
            button->setDefault(false);
}

void ToolWindow::resizeEvent(QResizeEvent *event)
{
    QDialog::resizeEvent(event);
    // Qt fits a window that was never resized by the program to its contents at every show.
    if (event->spontaneous() && isVisible())
        setAttribute(Qt::WA_Resized);
}

void HideOtherFolderTools(const ModelessWindow &shown)
{
    // Each of these three tools except shown is hidden; one with no window yet, or already hidden,
    // is left alone.
    for (ModelessWindow *tool :
         {&AnalysisTools().ImageAnalysisTool(), &Fractionation().Window(), &ProjectionTool().Window()})
        if (tool != &shown && tool->HasWindow() && tool->IsVisible())
            tool->Show(false);
}
