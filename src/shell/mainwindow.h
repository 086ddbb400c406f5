#pragma once

#include "harvest/record.h"
#include "search/harvest_state.h"
#include "search/searchrequest.h"
#include "session/sessionviewer.h"
#include "store/harveststore.h"
#include "store/summary.h"
#include "workbench/workbench.h"
#include "support/streamcipher.h"

#include <QWidget>

#include <functional>
#include <memory>

#include <vector>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListView;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTabBar;

namespace gleaner {

class VerificationWindow;

class BatchSession;
class BatchWindow;
class EmbeddedBrowser;
class HarvestSession;
class LinkListModel;

// A tab control whose pages share its origin, so that a position on a page is
// a position in the control. The tabs sit along the bottom edge.
class TabControl final : public QWidget {
    Q_OBJECT
public:
    explicit TabControl(QWidget* parent = nullptr);
    QWidget* addPage(const QString& caption);
    QTabBar* tabBar() const { return m_bar; }
    void setCurrentIndex(int index);
    int currentIndex() const;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void showPage(int index);
    QTabBar* m_bar;
    std::vector<QWidget*> m_pages;
};

// The program's one window. Every control's objectName is its name in the
// window definition, so code and tests find controls by name. It drives a
// harvest session: the session's page is what its browser shows, its list
// view is a model over the session's list, the session's search is what the
// controls hold (given again at every change), and what the commands show
// reaches the controls through the session's signals.
class MainWindow final : public QWidget, public SessionViewer {
    Q_OBJECT
public:
    // 清空 asks first from this many links on.
    static constexpr std::int32_t kAskBeforeClearing = 1000;

    explicit MainWindow(StreamCipher& captionCipher, QWidget* parent = nullptr);
    ~MainWindow() override;

    // Refits the controls to the window's outer size.
    void layoutWindow();

    EmbeddedBrowser* browser() const { return m_browser; }
    LinkListModel* links() const { return m_links; }
    HarvestSession& session() const { return m_workbench->session(); }
    HarvestState& state() const;
    HarvestStore& store() const { return m_workbench->store(); }
    BatchSession& batch() const { return m_workbench->batch(); }
    // The batch window, made when first asked for.
    BatchWindow& batchWindow();
    // While a batch runs, the window's own search, paging and one-click
    // commands are off, so that the two never interleave.
    void setBatchRunning(bool running);

    // Browser panel.
    void navigateToAddress();
    void onAddressKey(int keyCode);
    void clearAddress();
    void refreshPage();
    void stopPage();
    void goBack();
    void goForward();
    void onStatusTextChange(const QString& text);
    void onProgressChange(int progress, int maximum);
    void onTitleChange(const QString& title);
    void onNewWindow(const QString& address);

    // The session's page and list, as the window shows them.
    void navigate(std::string_view address);
    Text currentAddress();
    void appendLink(LinkRecord record);
    std::int32_t linkCount();
    Text linkText(std::int32_t index);
    const LinkRecords& linkRecords();
    void clearLinkList();

    // The search the controls hold, as the session is given it.
    SearchRequest request() const;
    // The keyword box.
    Text keyword() const;
    // The status line: a message of the commands, held until the next one.
    void setStatusText(std::string_view text);

    // SessionViewer
    void showMessage(std::string_view text, bool errorIcon) override;
    void tell(std::string_view text, bool errorIcon, std::function<void()> closed) override;
    std::int32_t selectedLink() override;
    void setClipboardText(std::string_view text) override;
    std::optional<std::string> askSavePath(std::string_view fileName, const std::string& folder) override;
    std::string programFolder() override;

    // What libpq connects to the shared store with: the address on page 2
    // and the password typed for this run, if any.
    std::string sharedStoreConnection() const;

    // Tests answer the save dialog through this seam.
    using SaveDialogHandler = std::function<std::optional<std::string>(const QString& fileName, const QString& folder)>;
    void setSaveDialogHandler(SaveDialogHandler handler) { m_saveDialogHandler = std::move(handler); }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    // The harvest ends with the window: a batch under way is stopped (to be
    // continued), the session leaves what it waits on, and the store commits
    // what is queued and closes, saying what the close finds.
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void createControls();
    void connectHandlers();
    void onWindowCreated();
    void restoreLastRun();
    void saveProxy();
    // Takes a password out of the shared store's address (it stays in the
    // password box, for this run only) and remembers the rest.
    void saveSharedStore();
    void showSharedBatches();
    void saveFilters();
    // The controls changed: the session gets the search they hold now.
    void giveRequest();
    // The session's commands wrote into its search: the controls show it.
    void showRequest();
    TimeRange timeRange() const;
    void showHistory();
    // Writes this run's report to a page the user names.
    void exportReport();
    // A run's or batch's summary, read on the store's thread and drawn.
    void showSummary(SummaryScope scope);
    // The page shown next is one the user opened by hand.
    void openedByHand();
    // A batch's pair waits at a verification page: the person is called.
    void onBatchVerification(int pair);
    // A pool address met a verification page (or, `httpStatus`, a refusing
    // status): its page is shown in its lane's window, to be answered there.
    void onAddressResting(int address, int engine, qint64 restMs, int httpStatus);
    // The verification window lets go of a page whose engine has gone on.
    void releaseVerificationPage();
    // A command begins: a message the commands left in the status line gives
    // way to the browser's status text again.
    void releaseStatusLine();
    // Esc: an open pop-up closes first; the window closes, asking once while
    // a batch runs.
    void onEscape();
    // 清空: a long list is emptied only once the user says so.
    void clearAfterAsking();
    // The domain boxes' lines that name no domain, said under the boxes.
    void showDomainProblems();

    StreamCipher& m_captionCipher;
    bool m_outerSizeSet = false;
    SaveDialogHandler m_saveDialogHandler;

    TabControl* m_tabs = nullptr;
    QWidget* m_harvestPage = nullptr;
    QWidget* m_settingsPage = nullptr;
    EmbeddedBrowser* m_browser = nullptr;
    QGroupBox* m_group = nullptr;
    QLineEdit* m_address = nullptr;
    QPushButton* m_go = nullptr;
    QPushButton* m_refresh = nullptr;
    QPushButton* m_stop = nullptr;
    QPushButton* m_back = nullptr;
    QPushButton* m_forward = nullptr;
    std::vector<QPushButton*> m_browserButtons;

    QLineEdit* m_keyword = nullptr;
    QPushButton* m_search = nullptr;
    QComboBox* m_engine = nullptr;
    QComboBox* m_count = nullptr;
    QPushButton* m_previous = nullptr;
    QPushButton* m_next = nullptr;
    QLineEdit* m_pageBox = nullptr;
    QPushButton* m_goToPage = nullptr;
    QCheckBox* m_domainOnly = nullptr;
    QLabel* m_linkCount = nullptr;
    QPushButton* m_collect = nullptr;
    QPushButton* m_autoHarvest = nullptr;
    QListView* m_list = nullptr;
    LinkListModel* m_links = nullptr;
    QCheckBox* m_deduplicate = nullptr;
    QPushButton* m_copy = nullptr;
    QPushButton* m_export = nullptr;
    QPushButton* m_clear = nullptr;

    QComboBox* m_googleBase = nullptr;
    QCheckBox* m_todaysPages = nullptr;
    QPushButton* m_restore = nullptr;
    QPushButton* m_history = nullptr;
    QPushButton* m_exportReport = nullptr;
    QPushButton* m_batchButton = nullptr;
    QLineEdit* m_proxy = nullptr;
    QLineEdit* m_sharedStore = nullptr;
    QLineEdit* m_sharedPassword = nullptr;
    QPlainTextEdit* m_excludeDomains = nullptr;
    QPlainTextEdit* m_onlyDomains = nullptr;
    QCheckBox* m_newOnly = nullptr;
    QComboBox* m_timeRange = nullptr;
    QLabel* m_domainProblems = nullptr;
    BatchWindow* m_batchWindow = nullptr;
    VerificationWindow* m_verificationWindow = nullptr;
    QLabel* m_statusLine = nullptr;
    // The status text the browser reported last, and whether a message of
    // the commands holds the status line until the next command.
    QString m_browserStatus;
    bool m_statusHeld = false;
    // The controls are being set from the session's search: nothing to give.
    bool m_showingRequest = false;
    QProgressBar* m_progress = nullptr;

    // Last of all: the views above go before the sessions they show (the
    // destructor ends them first).
    std::unique_ptr<Workbench> m_workbench;
};

} // namespace gleaner
