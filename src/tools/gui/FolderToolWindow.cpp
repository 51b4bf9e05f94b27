/*
 * Base window for tools that work on a folder of images: a folder edit, a fixed-height status
 * line, a sorted image list, background image selection, and access to regions of interest and
 * calibration lines. A run executes on the single std::thread started by StartRun; a new run or
 * the closing of the window first joins the previous one. Settings live in the INI section named
 * by the setup, and the setup's timer ids route to saving, refilling the list, showing a region or
 * loading calibration. Run is enabled only when background images are chosen and the subclass's
 * prerequisites hold.
 */
#include "tools/gui/FolderToolWindow.h"

#include "Ostravo/BrowseForFolder.h"
#include "Ostravo/LogError.h"
#include "Ostravo/Profile.h"
#include "app/AppCommands.h"
#include "app/AppServices.h"
#include "app/BackgroundImages.h"
#include "app/PlexorinApp.h"
#include "app/ToolServices.h"
#include "app/gui/DropDownCombo.h"
#include "platform/Files.h"
#include "platform/Ui.h"
#include "platform/gui/QtText.h"
#include "tools/ImageFileList.h"
#include "tools/gui/FillImageFileList.h"

#include <QBoxLayout>
#include <QComboBox>
#include <QEvent>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QStyle>
#include <QTextLayout>
#include <QToolTip>

#include <algorithm>

using namespace folder_tool_id;

namespace {

// The status line of a folder tool: it keeps the height of its longest text (three lines) whatever
// it says, so the image list below it never moves under the user's pointer. A text wraps within
// the width it is given; one that needs more lines ends in "..." and shows whole as its tooltip.
class StatusLine : public QLabel
{
  public:
    // Both the fixed height and the point where the text is cut depend on this count.
    static constexpr int kLines = 3;

    explicit StatusLine(QWidget *parent) : QLabel(parent)
    {
        // Ignored width lets the row give the label whatever room is left; Fixed height keeps the
        // three-line height.
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        FitHeight();
    }
    // Reports only the minimum width, so a long text never asks the layout for a wider window.
    QSize sizeHint() const override { return QSize(minimumWidth(), height()); }
    QSize minimumSizeHint() const override { return sizeHint(); }

  protected:
    void changeEvent(QEvent *event) override
    {
        QLabel::changeEvent(event);
        // The line spacing changes with the font, so the height is computed again.
        if (event->type() == QEvent::FontChange)
            FitHeight();
    }
    bool event(QEvent *event) override
    {
        if (event->type() != QEvent::ToolTip)
            return QLabel::event(event);
        bool elided = false;
        Lines(&elided);
        if (elided)
            QToolTip::showText(static_cast<QHelpEvent *>(event)->globalPos(), text(), this);
        else
            QToolTip::hideText();
        // Returning true consumes the event, so QLabel never shows a tooltip of its own; a text
        // that fits gets none.
        return true;
    }
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        // Painting and the tooltip both use Lines, so the tooltip appears exactly when the painted
        // text ends in "...".
        style()->drawItemText(&painter, contentsRect(), Qt::AlignLeft | Qt::AlignVCenter, palette(),
                              isEnabled(), Lines(nullptr).join(QChar('\n')), foregroundRole());
    }

  private:
    void FitHeight()
    {
        const QMargins margins = contentsMargins();
        // For example, with a line spacing of 16, content margins of 2 and 2 and a margin of 0: 3
        // * 16 + 2 + 2 + 0 = 52 pixels.
        setFixedHeight(kLines * fontMetrics().lineSpacing() + margins.top() + margins.bottom() +
                       2 * margin());
    }
    // The text as it is shown: at most kLines lines of the width, the last one cut with "..." when
    // the rest does not fit (elided then says so).
    QStringList Lines(bool *elided) const
    {
        QString whole = text();
        // QTextLayout breaks lines at QChar::LineSeparator but not at '\n', so each newline
        // becomes a separator.
        whole.replace(QChar('\n'), QChar::LineSeparator);
        // At least 1, so a label that has collapsed to nothing still lays out.
        const int width = std::max(1, contentsRect().width() - 2 * margin());
        QStringList lines;
        bool cut = false;
        QTextLayout layout(whole, font());
        QTextOption option;
        // Falls back to breaking anywhere, so a long path with no spaces still wraps instead of
        // overflowing.
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(width);
            // On the third line, everything that remains is joined into one line and elided to the
            // width; the first two lines are taken as wrapped.
            if (lines.size() == kLines - 1) {
                QString rest = whole.mid(line.textStart());
                rest.replace(QChar::LineSeparator, QChar(' '));
                const QString shown = fontMetrics().elidedText(rest.trimmed(), Qt::ElideRight, width);
                // Compared with the trimmed rest, so trailing spaces alone never count as a cut.
                cut = shown != rest.trimmed();
                lines << shown;
                break;
            }
            QString part = whole.mid(line.textStart(), line.textLength());
            // The separator stays inside the line's text range and would otherwise be drawn, so it
            // is removed.
            part.remove(QChar::LineSeparator);
            lines << part.trimmed();
        }
        layout.endLayout();
        if (elided)
            *elided = cut;
        return lines;
    }
};

} // namespace

FolderToolWindow::FolderToolWindow(const FolderToolSetup &setup, QWidget *parent)
    : ToolWindow(setup.caption, parent), m_setup(setup)
{
    // The default grid is modal and works on the caller's items through a pointer; the result is
    // true only when it is accepted.
    m_run_selection_grid = [this](ImageFileItemArray &items) {
        ImageSelectionDlg grid(theApp.m_ini_path, this);
        grid.m_items = &items;
        return grid.exec() == QDialog::Accepted;
    };
}

FolderToolWindow::~FolderToolWindow()
{
    EndWindow();
}

void FolderToolWindow::EndWindow()
{
    // The worker is joined first, so it has finished before the children are silenced.
    if (m_worker.joinable())
        m_worker.join();
    // The children outlive this part of the window: what they report now must not reach it.
    for (DropDownCombo *combo : findChildren<DropDownCombo *>()) {
        // Clearing the drop-down callbacks stops them from calling back into a window that is
        // being destroyed.
        combo->onDropDown = nullptr;
        combo->onCloseUp = nullptr;
    }
    for (QObject *child : children())
        child->blockSignals(true);
}

void FolderToolWindow::StartRun(std::function<void()> work)
{
    // Assigning to a thread that is still joinable calls std::terminate, so the previous run must
    // be joined first.
    if (m_worker.joinable())
        m_worker.join();
    DisableControls();
    m_running = true;
    m_worker = std::thread([this, work = std::move(work)] {
        work();
        // Cleared on the worker thread once the work has returned.
        m_running = false;
    });
}

void FolderToolWindow::JoinRun()
{
    if (m_worker.joinable())
        m_worker.join();
}

std::string FolderToolWindow::ReadSetting(const char *key, const char *defaultValue, uint32_t size) const
{
    // A value longer than size - 1 characters is cut by the profile call.
    std::string buffer(size, '\0');
    Ostravo::E_GetPrivateProfileString(m_setup.section, key, defaultValue, buffer.data(), size,
                                       theApp.m_ini_path.c_str());
    // c_str cuts the text at the first NUL, so the padding of the buffer is dropped.
    return buffer.c_str();
}

void FolderToolWindow::WriteSetting(const char *key, const std::string &value) const
{
    Ostravo::E_WritePrivateProfileString(m_setup.section, key, value.c_str(), theApp.m_ini_path.c_str());
}

void FolderToolWindow::ReportError(int line, const std::string &message) const
{
    LogError(m_setup.section, line, message);
    platform::ui::MessageBox(message, m_setup.caption, platform::ui::MbOk | platform::ui::MbIconError);
}

std::string FolderToolWindow::Folder() const
{
    EString folder(ControlText(kDirectory).c_str());
    folder.Trim();
    // Surrounding whitespace is trimmed, so a folder of only spaces counts as empty.
    return folder.c_str();
}

// The line argument is used only for the log entry of the error that is reported.
bool FolderToolWindow::RunFolder(std::string &folder, int line) const
{
    folder = Folder();
    if (folder.empty()) {
        ReportError(line, "No image directory is chosen: choose the folder of the images first.");
        return false;
    }
    // The path is normalized before the existence check, but folder keeps the trimmed text the
    // user typed.
    if (platform::FolderExists(platform::NormalizePath(folder)))
        return true;
    ReportError(line, "Image directory does not exist: " + folder);
    return false;
}

QLineEdit *FolderToolWindow::AddBackgroundCount(QBoxLayout *row)
{
    row->addWidget(new QLabel("bg image count", this));
    auto *count = AddControl(kBackgroundCount, new QLineEdit(this));
    count->setReadOnly(true);
    count->setFixedWidth(50);
    row->addWidget(count);
    return count;
}

void FolderToolWindow::AddStatusAndImageList(QBoxLayout *layout, QHBoxLayout *runRow)
{
    // A long text (a reason naming a folder) wraps in the room the row has instead of widening the
    // window, and the row keeps its height whatever the line says.
    auto *status = AddControl(kStatus, new StatusLine(this));
    // Stretch factor 1 gives the status line all the width the run row does not need.
    status->setMinimumWidth(160);
    runRow->addWidget(status, 1);
    layout->addLayout(runRow);

    auto *list = AddControl(kFileList, new QListWidget(this));
    // FillImageFileList fills it in the order of a sorted list.
    list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list->setMinimumHeight(19);
    layout->addWidget(list, 1);
}

void FolderToolWindow::OnTimer(int id)
{
    // Compared in order, so if the setup gives two timers the same id, the first match wins.
    if (id == m_setup.saveTimer)
        SaveSettings();
    else if (id == m_setup.fillListTimer)
        FillImageFileList(this);
    else if (id == m_setup.showRoiTimer)
        SelectDisplayRoiByName(ControlText(kRoi).c_str());
    else if (id == m_setup.calibrationTimer)
        LoadImageFolderCalibration();
}

std::vector<std::string> FolderToolWindow::SavedRoiNames() const
{
    std::vector<ROIObject> rois;
    std::vector<std::string> names;
    // When the list cannot be loaded, the result is empty rather than an error.
    if (Rois().LoadRoiList(theApp.m_ini_path.c_str(), rois))
        for (const ROIObject &roi : rois)
            names.push_back(roi.m_name.c_str());
    return names;
}

std::string FolderToolWindow::LibFolder()
{
    EString lib;
    // Built from a part of the settings file path with LIB appended, then normalized.
    lib.SplitPath(theApp.m_ini_path.c_str(), 1, 0, 0);
    lib.AppendPathPart("LIB");
    return platform::NormalizePath(lib.c_str());
}

void FolderToolWindow::FillSorted(QComboBox *combo, std::vector<std::string> names)
{
    if (!combo)
        return;
    // A stable sort, so names that ImageNameLess ranks as equal keep the order they were given in.
    std::stable_sort(names.begin(), names.end(), ImageNameLess);
    const QString text = combo->currentText();
    // The blocker stops clear and the refill from emitting change signals while the combo is
    // rebuilt.
    const QSignalBlocker block(combo);
    combo->clear();
    for (const std::string &name : names)
        platform::gui::AddComboItem(combo, name, platform::gui::TextKind::Path);
    // No item is selected and the typed text is put back, so refilling never changes what the user
    // sees in the edit.
    combo->setCurrentIndex(-1);
    combo->setEditText(text);
}

void FolderToolWindow::OnBrowseDirectory()
{
    EString folder(Folder().c_str());
    if (BrowseForFolder(folder, "Select directory with images to analyze.")) {
        SetControlText(kDirectory, folder.c_str());
        FolderChosen();
    }
}

void FolderToolWindow::OnRoiManager()
{
    ModelessWindow &manager = RoiTools().RoiManager();
    // The manager window is created only once; if creating it fails, nothing is shown.
    if (!manager.HasWindow() && !manager.Create(false))
        return;
    manager.Show(true);
}

std::vector<std::string> FolderToolWindow::SelectedEntries() const
{
    std::vector<std::string> entries;
    const auto *list = ControlAs<QListWidget>(kFileList);
    // A missing list gives an empty selection.
    for (int i = 0; list && i < list->count(); ++i)
        if (list->item(i)->isSelected())
            entries.push_back(platform::gui::ItemText(list->item(i)));
    return entries;
}

bool FolderToolWindow::SelectionItems(ImageFileItemArray &items)
{
    const std::vector<std::string> entries = SelectedEntries();
    if (entries.empty()) {
        platform::ui::MessageBox("You must select at least one file from the list.", m_setup.caption,
                                 platform::ui::MbOk);
        return false;
    }
    AddImageFileItems(items, Folder().c_str(), entries);
    return true;
}

void FolderToolWindow::OnSelectBackgroundImages()
{
    ImageFileItemArray items;
    // Short-circuits: the grid is not shown when nothing is selected, and a cancelled grid keeps
    // the previous background names.
    if (!SelectionItems(items) || !m_run_selection_grid(items))
        return;
    m_background_names = SelectedFileNames(items);
    SetControlText(kBackgroundCount, std::to_string(m_background_names.size()));
    // Preview is enabled only while there is at least one background name.
    EnableControl(kPreview, !m_background_names.empty());
    BackgroundImagesChosen();
}

void FolderToolWindow::BackgroundImagesChosen()
{
    EnableControl(kRun, !m_background_names.empty() && RunPrerequisitesMet());
}

void FolderToolWindow::OnPreview()
{
    ImageFileItemArray items;
    // The grid is shown only to look at the images; whether it is accepted is ignored.
    if (SelectionItems(items))
        m_run_selection_grid(items);
}

// Each stored name is joined to the folder as it reads now, so a changed folder changes every
// path; the return value is the number of paths.
int FolderToolWindow::GetBackgroundImages(std::vector<std::string> &paths) const
{
    paths.clear();
    const std::string folder = Folder();
    for (const std::string &name : m_background_names) {
        EString path;
        path.JoinPath(folder.c_str(), name.c_str());
        paths.push_back(path.c_str());
    }
    return int(paths.size());
}

CalibrationLines FolderToolWindow::CalibrationRows() const
{
    return m_lines.Rows();
}

bool FolderToolWindow::SaveCalibrationLine(const char *lineName, int32_t row)
{
    return m_lines.Save(Folder(), lineName, row);
}

bool FolderToolWindow::LoadImageFolderCalibration()
{
    EString error;
    // Failing with an empty error message reports nothing and only returns false.
    if (m_lines.LoadAndRedraw(Folder(), error))
        return true;
    if (error.IsNonEmpty())
        ReportError(__LINE__, error.c_str());
    return false;
}

void FolderToolWindow::showEvent(QShowEvent *event)
{
    ToolWindow::showEvent(event);
    // The display region is selected 100 ms after the window is shown, once the window is on
    // screen.
    RestartTimer(m_setup.showRoiTimer, 100);
}

void FolderToolWindow::closeEvent(QCloseEvent *event)
{
    // The views are invalidated before the base class handles the close.
    InvalidateAllViews();
    ToolWindow::closeEvent(event);
}
