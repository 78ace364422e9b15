// The capture dialog: its widgets, the state machine and leaving.
// Before any Qt header: the library's own header uses the name "slots".
#include "NuvraWrapper.h"

#include "Diagnostics.h"

#include "Diagnostics_p.h"
#include "Tirnel.h"

#include <QApplication>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QDirIterator>
#include <QFileDialog>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHostInfo>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QStandardPaths>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Also the start value of secondsLeft, an unsigned char, so it must stay at 255 or below.
constexpr int kRecordingSeconds = 30;
// Stop stays disabled this long after a recording starts.
constexpr int kStopDelayMs = 1500;
constexpr int kSizesDelayMs = 500;
// Full scale of the fetch progress, shown as a whole percentage: step 1 of 8 reads 12%, step 4
// reads 50%.
constexpr int kFetchSteps = 8;

const char kEnabledButton[] =
    "QPushButton{background-color: rgba(0, 50, 200, 25%); color: #000000; font: 16pt; font-weight: bold}";
const char kDisabledButton[] =
    "QPushButton{background-color: rgba(32, 32, 32, 25%); color: #a0a0a0; font: 16pt; font-weight: bold}";

// One value for the program run; every dialog starts it at Idle.
Diagnostics::States captureState = Diagnostics::Idle;

}  // namespace

// Builds and shows the dialog itself, full screen, then creates the wrapper and records the
// board's pointer destinations before anything can redirect them. The parent is expected to be a
// Tirnel: for any other parent the cast gives null, and fetch then reports the board's files as
// missing.
Diagnostics::Diagnostics(QWidget* parent, Qt::WindowFlags flags)
    : QDialog(parent, flags)
    , mainLayout(new QVBoxLayout)
    , tirnelWindow(qobject_cast<Tirnel*>(parent))
{
    captureState = Idle;
    std::fill(std::begin(lastPos), std::end(lastPos), QPoint(0, 0));

    startButton = new QPushButton(tr("&Start", "Begin data collection"), this);
    startSystemButton = new QPushButton(tr("Start (system)", "Carry on gathering system events"), this);
    startPrivateButton = new QPushButton(tr("Start (private)", "Carry on gathering private events"), this);
    stopButton = new QPushButton(tr("S&top", "End data collection"), this);
    exitButton = new QPushButton(tr("E&xit", "Quit the dialog"), this);
    // The object names are the keys that button() searches for.
    startButton->setObjectName(QStringLiteral("startButton"));
    startSystemButton->setObjectName(QStringLiteral("startSystemButton"));
    startPrivateButton->setObjectName(QStringLiteral("startPrivateButton"));
    stopButton->setObjectName(QStringLiteral("stopButton"));
    exitButton->setObjectName(QStringLiteral("exitButton"));
    for (QPushButton* b : {startButton, startSystemButton, startPrivateButton, stopButton, exitButton})
        b->setMinimumHeight(100);

    auto* header = new QWidget(this);
    header->setObjectName(QStringLiteral("HeaderBar"));
    header->setMaximumHeight(102);
    auto* headerLayout = new QHBoxLayout(header);
    auto* title = new QLabel(tr("NuvraBoard GetDiagnostics", "Fetch data that can help determine cause of any problems"),
                             header);
    title->setIndent(20);
    title->setMinimumHeight(100);
    headerLayout->addWidget(title);

    logView = new QTextEdit(this);
    logView->setText(QStringLiteral("Waiting for Start"));
    // The log is never shown here; it collects its text while hidden.
    logView->hide();

    instructionLabel = new QLabel(
        tr("Click Start to Begin", "Tell the user to click the button labelled start to begin data collection"), this);
    instructionLabel->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);

    progressRow = new QWidget(this);
    auto* progressLayout = new QHBoxLayout(progressRow);
    progressCaption = new QLabel(progressRow);
    progressBar = new QProgressBar(progressRow);
    // The range is changed later by startRecording and put back by fetch, because one bar serves
    // both the fetch steps and the countdown.
    progressBar->setRange(0, kFetchSteps);
    progressBar->setValue(0);
    percentLabel = new QLabel(QStringLiteral("0%"), progressRow);
    progressLayout->addWidget(progressCaption);
    progressLayout->addWidget(progressBar);
    progressLayout->addWidget(percentLabel);
    progressRow->hide();

    // This sheet cascades to all the child widgets; those that need another look get their own
    // sheet, which takes precedence.
    setStyleSheet(QStringLiteral("QWidget{background:white}"));
    title->setStyleSheet(QStringLiteral("QLabel{background-color: rgba(64,64,64, 25%); font: 18pt; color: #000000}"));
    header->setStyleSheet(QStringLiteral("QWidget{background-color: rgba(255, 255, 255, 25%)}"));
    progressRow->setStyleSheet(QStringLiteral("QWidget{background-color: rgba(255, 255, 255, 25%)}"));
    instructionLabel->setStyleSheet(QStringLiteral("QLabel{background-color: rgba(255, 255, 255, 25%); font: 16pt}"));
    progressCaption->setStyleSheet(QStringLiteral("QLabel{background-color: rgba(255, 255, 255, 25%); font: 16pt}"));
    progressBar->setStyleSheet(QStringLiteral("QProgressBar{background-color: rgba(255, 255, 255, 25%); font: 18pt}"));

    mainLayout->addWidget(header);
    mainLayout->addStretch();
    mainLayout->addWidget(instructionLabel);
    mainLayout->addWidget(progressRow);
    mainLayout->addStretch();
    mainLayout->addWidget(logView);
    // The first call also installs mainLayout on the dialog, since setLayout is called in there.
    displayButtons(true);

    // Changing window flags hides a widget that is already visible, so this comes before show().
    setWindowFlags(windowFlags() | Qt::WindowStaysOnTopHint);
    // The screen's size also where no window manager applies full screen.
    if (QScreen* screen = QGuiApplication::primaryScreen())
        setGeometry(screen->geometry());
    show();
    showFullScreen();

    setButtonEnabled(startButton, true);
    setButtonEnabled(exitButton, true);
    setButtonEnabled(startSystemButton, false);
    setButtonEnabled(startPrivateButton, false);
    setButtonEnabled(stopButton, false);
    // Lets the window appear before the work on the board below holds up the event loop.
    QCoreApplication::processEvents();
    logView->setTextInteractionFlags(Qt::NoTextInteraction);

    if (parent) {
        // Connected by name because the parent is known only as a QWidget here. The slots are
        // looked up at run time, so renaming one in the parent breaks the link with just a warning
        // on the console.
        connect(this, SIGNAL(startClicked()), parent, SLOT(startVCDCapture()));
        connect(this, SIGNAL(stopClicked()), parent, SLOT(stopVCDCapture()));
    }
    connect(startButton, &QPushButton::clicked, this, &Diagnostics::startClickRxd);
    connect(startSystemButton, &QPushButton::clicked, this, &Diagnostics::startClickRxdSystem);
    connect(startPrivateButton, &QPushButton::clicked, this, &Diagnostics::startClickRxdPrivate);
    connect(stopButton, &QPushButton::clicked, this, &Diagnostics::stopClickRxd);
    connect(exitButton, &QPushButton::clicked, this, &Diagnostics::exitClickRxd);

    canvas = nullptr;
    repaintTimer = nullptr;
    if (QScreen* screen = QGuiApplication::primaryScreen())
        diagnostics_p::ScreenSize = screen->geometry();

    // A wrapper left by a dialog that never reached its Exit goes first.
    delete diagnostics_p::s_wrapper;
    // The wrapper is shared through a global, so one dialog at a time can own it.
    diagnostics_p::s_wrapper = new NuvraWrapper;
    diagnostics_p::s_wrapper->Attach();
    // With save set, the destinations are only read and the last argument is unused. What is
    // stored here is what every later restore writes back.
    SetPointerDestinations(true, false, 0);

    QTimer::singleShot(kSizesDelayMs, this, &Diagnostics::setSizes);
}

// After a normal exit exitDiagnotics has done the release already and exited_ skips it here.
// Otherwise the same order applies: the annotation ends first, because restoring the destinations
// needs the wrapper, and the folder goes last, taking the picture just saved with it.
Diagnostics::~Diagnostics()
{
    qDebug() << "Diagnostics Destructor";
    // Ended some other way than Exit: what the capture holds is released here.
    if (!exited_) {
        if (canvas)
            stopAnnotation();
        delete diagnostics_p::s_wrapper;
        diagnostics_p::s_wrapper = nullptr;
        cleanTempDir(getTirnelTempPath(), true);
        captureState = Idle;
    }
}

Diagnostics::States Diagnostics::state()
{
    return captureState;
}

// Returns null when no button has that object name.
QPushButton* Diagnostics::button(const char* name) const
{
    return findChild<QPushButton*>(QString::fromLatin1(name));
}

// Runs once, shortly after the window is shown, when its real size is known. The maximum size
// keeps later, longer texts from stretching the window, and the label wraps within its present
// width instead of widening.
void Diagnostics::setSizes()
{
    setMaximumSize(size());
    instructionLabel->setMaximumWidth(instructionLabel->width());
    instructionLabel->setWordWrap(true);
}

// Rebuilds the bottom row: one Start button when single is true, the system and private pair when
// it is false, then Stop and Exit. It changes which buttons are visible, not whether they are
// enabled, so callers follow it with setButtonEnabled.
void Diagnostics::displayButtons(bool single)
{
    if (buttonRow) {
        mainLayout->removeItem(buttonRow);
        // Deletes only the layout. The buttons are children of the dialog and live on to be placed
        // in the new row.
        delete buttonRow;
    }
    buttonRow = new QHBoxLayout;
    if (single) {
        buttonRow->addWidget(startButton);
        startButton->show();
        startSystemButton->hide();
        startPrivateButton->hide();
    } else {
        buttonRow->addWidget(startSystemButton);
        buttonRow->addWidget(startPrivateButton);
        startButton->hide();
        startSystemButton->show();
        startPrivateButton->show();
    }
    buttonRow->addWidget(stopButton);
    buttonRow->addWidget(exitButton);
    mainLayout->addLayout(buttonRow);
    // Takes effect on the first call; afterwards the same layout is already installed and the call
    // does nothing.
    setLayout(mainLayout);
    mainLayout->activate();   // the new row in place before the next paint
}

// Keeps colour and state together. Calling setEnabled directly would leave a button looking the
// wrong way, as the sheets do not depend on the enabled state.
void Diagnostics::setButtonEnabled(QPushButton* button, bool on)
{
    button->setStyleSheet(QString::fromLatin1(on ? kEnabledButton : kDisabledButton));
    button->setEnabled(on);
}

// The label copies the bar's own text, so the current format decides what it says: with %p% a
// value of 2 out of 8 gives 25%, with %vs a value of 12 gives 12s.
void Diagnostics::updateProgressBar(int value)
{
    progressBar->setValue(value);
    percentLabel->setText(progressBar->text());
    // fetch blocks the event loop between its steps, so the new value is painted at once. The
    // processEvents that follows can deliver other input, which is why fetch disables the buttons
    // and sets busy_ first.
    repaint();
    QCoreApplication::processEvents();
}

// Appends at the end whatever the cursor position was, and adds no line break of its own. It also
// processes events, so a caller can be re-entered from here.
void Diagnostics::addTextToLog(const QString& text)
{
    logView->moveCursor(QTextCursor::End);
    logView->insertPlainText(text);
    logView->verticalScrollBar()->setValue(logView->verticalScrollBar()->maximum());
    QCoreApplication::processEvents();
}

QString Diagnostics::getTirnelTempPath()
{
    // The window's private capture folder, where its VCD chunks go too.
    return Tirnel::captureFolder();
}

// Empties the folder in two passes, files first and then subfolders, and removes the folder itself
// only if removeDir is set. rmdir takes only empty folders, so one that still holds something
// stays; no failure is reported.
void Diagnostics::cleanTempDir(const QString& dir, bool removeDir)
{
    if (dir.isEmpty())
        return;   // never the working folder
    QDirIterator files(dir, QDir::Files | QDir::System, QDirIterator::Subdirectories);
    while (files.hasNext())
        QFile::remove(files.next());
    // The paths are collected before any is removed, so the iterator never walks a tree that is
    // changing. Sorting by length works because a child's path is always longer than its parent's:
    // a/b goes before a.
    QStringList folders;
    QDirIterator subfolders(dir, QDir::Dirs | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (subfolders.hasNext())
        folders << subfolders.next();
    // The deepest first, so that a folder is empty when its turn comes.
    std::sort(folders.begin(), folders.end(), [](const QString& a, const QString& b) { return a.size() > b.size(); });
    for (const QString& f : folders)
        QDir().rmdir(f);
    if (removeDir)
        QDir().rmdir(dir);
}

// This button is shown while the state is Idle, where the event leads to fetch and the mode is not
// used.
void Diagnostics::startClickRxd()
{
    qDebug() << "[Diagnostics] Start clicked";
    stateMachine(EventStart, 0);
}

// Mode 0 takes the drawing from the window system's mouse and touch events. The mode is also the
// destination number set on the board.
void Diagnostics::startClickRxdSystem()
{
    qDebug() << "[Diagnostics] Start clicked (system)";
    stateMachine(EventStart, 0);
}

// Mode 1 takes the drawing from the board's packets through data_callback.
void Diagnostics::startClickRxdPrivate()
{
    qDebug() << "[Diagnostics] Start clicked (private)";
    stateMachine(EventStart, 1);
}

void Diagnostics::stopClickRxd()
{
    qDebug() << "[Diagnostics] Stop clicked";
    stateMachine(EventStop, 0);
}

void Diagnostics::exitClickRxd()
{
    qDebug() << "[Diagnostics] Exit clicked";
    stateMachine(EventExit, 0);
}

// QDialog calls this for Escape and for a close request. Returning early leaves the window
// visible, and QDialog then ignores the close. During a recording the Exit button is disabled, so
// this is the user's way to the Exit branch of that state.
void Diagnostics::reject()
{
    // Escape and the window's close take the Exit path; inside a Fetch or
    // a Finish they wait for its end like the disabled buttons do.
    if (busy_ || exited_)
        return;
    qDebug() << "[Diagnostics] Escape";
    stateMachine(EventExit, 0);
}

void Diagnostics::stopButtonDelayedEnableTimout()
{
    setButtonEnabled(stopButton, true);
}

// One tick per second. The first tick shows 29s and the thirtieth reaches zero, which stops the
// timer at once, so the unsigned counter cannot wrap below zero.
void Diagnostics::vcdTimerExpired()
{
    --secondsLeft;
    if (secondsLeft == 0) {
        // Finish runs the modal save dialog: not inside this timer's own timeout.
        captureTimer->stop();
        QTimer::singleShot(0, this, [this] { stateMachine(EventTimeUp, 0); });
        return;
    }
    updateProgressBar(secondsLeft);
}

// A full run goes Idle, Ready, Recording and back to Idle: the first Start fetches the board's
// files, the second one records in the given mode, and Stop or the end of the time finishes.
// Events that a state does not list are dropped, such as Stop in Idle or Start in Recording.
// startRecording, finish and exitDiagnotics set the new state themselves; only fetch leaves that
// to this method.
void Diagnostics::stateMachine(Events event, unsigned int mode)
{
    switch (captureState) {
    case Idle:
        if (event == EventStart) {
            fetch();
            // Set only after fetch returns, so the state is still Idle while the files are being
            // collected.
            captureState = Ready;
        } else if (event == EventExit) {
            exitDiagnotics();
        }
        break;
    case Ready:
        if (event == EventStart) {
            startRecording(mode);
        } else if (event == EventExit) {
            exitDiagnotics();
        } else {
            finish();
        }
        break;
    case Recording:
        if (event == EventStop || event == EventTimeUp)
            finish();
        else if (event == EventExit)
            exitDiagnotics();
        break;
    }
}

// Prepares an empty capture folder, asks the Tirnel window for the board's files and writes
// info.txt, then offers the two recording modes. It runs in one go on the GUI thread, and problems
// are noted in missing_ and failures_ rather than ending the capture; showOutcome reports them
// after the archive is written.
void Diagnostics::fetch()
{
    busy_ = true;
    // Both lists describe one capture. They are cleared here and then added to until finish, so a
    // second capture does not show the problems of the first.
    failures_.clear();
    progressCaption->setText(tr("Fetching Diagnostic Files:", "obtaining data files from the user's computer"));
    // Exit is disabled too, since a click delivered by processEvents would otherwise remove the
    // folder while it is being filled.
    for (QPushButton* b : {startButton, startSystemButton, startPrivateButton, stopButton, exitButton})
        setButtonEnabled(b, false);
    instructionLabel->hide();
    progressRow->show();
    progressBar->setMaximum(kFetchSteps);
    progressBar->setFormat(QStringLiteral("%p%"));
    updateProgressBar(0);

    addTextToLog(QStringLiteral("Preparing temp location...\n"));
    const QString folder = getTirnelTempPath();
    // An empty path means there is no folder to prepare. The cleaning keeps the folder and removes
    // only what an earlier capture left in it.
    if (!folder.isEmpty()) {
        QDir().mkpath(folder);
        cleanTempDir(folder, false);
    }
    updateProgressBar(1);
    addTextToLog(QStringLiteral("Saving SSR file...\n"));
    // Decides about all the board's files: when it fails, the three steps below are skipped but
    // still counted on the bar, and one entry in missing_ stands for them all. A true value also
    // proves that tirnelWindow is not null.
    const bool ok = tirnelWindow && tirnelWindow->saveSSRFile(folder);
    missing_.clear();
    if (!ok)
        missing_ << tr("the board's status files", "no board answered the status request; part of a list");
    updateProgressBar(2);
    if (ok) {
        addTextToLog(QStringLiteral("Saving Error Log file...\n"));
        tirnelWindow->saveErrorLog(folder);
    }
    updateProgressBar(3);
    if (ok) {
        addTextToLog(QStringLiteral("Saving UserConfig file...\n"));
        tirnelWindow->saveUserConfig(folder);
    }
    updateProgressBar(4);
    if (ok) {
        addTextToLog(QStringLiteral("Saving FactoryConfig file...\n"));
        tirnelWindow->saveFactoryConfig(folder);
    }
    updateProgressBar(5);
    // Written even without a board, as it describes the computer.
    if (!writeInfoTxtFile(folder))
        failures_ << QStringLiteral("info.txt");
    updateProgressBar(6);

    progressRow->hide();
    instructionLabel->setText(tr("Ready to capture some drawing data. Click 'Start' and then move your fingers around on "
                                 "the board for up to thirty seconds. Click 'Stop' if you want to record less than "
                                 "thirty seconds.",
                                 "Instructions for user during VCD capture"));
    instructionLabel->show();
    QCoreApplication::processEvents();
    addTextToLog(QStringLiteral("Waiting for user to continue\n"));
    displayButtons(false);
    setButtonEnabled(startButton, false);
    setButtonEnabled(startSystemButton, true);
    setButtonEnabled(startPrivateButton, true);
    setButtonEnabled(stopButton, false);
    setButtonEnabled(exitButton, true);
    // Cleared last, once the buttons are set for Ready, so Escape works again only from here.
    busy_ = false;
}

// Sets up the countdown, tells the parent to start its VCD capture and then starts the drawing.
// Called in Ready, with mode 0 for system or 1 for private.
void Diagnostics::startRecording(unsigned int mode)
{
    setButtonEnabled(startSystemButton, false);
    setButtonEnabled(startPrivateButton, false);
    setButtonEnabled(exitButton, false);
    instructionLabel->setText(
        tr("Recording. Click 'Stop' to finish early.", "Capturing data, press the button labelled stop to end"));
    progressCaption->setText(tr("Maximum Time Remaining:", "how much time left"));
    progressBar->setFormat(QStringLiteral("%vs"));
    // The maximum must be raised before the value is set: QProgressBar ignores a value above its
    // range, and 30 is outside the 0 to 8 left by fetch.
    progressBar->setMaximum(kRecordingSeconds);
    progressBar->setValue(kRecordingSeconds);
    percentLabel->setText(progressBar->text());
    instructionLabel->show();
    progressRow->show();

    secondsLeft = kRecordingSeconds;
    // A new timer for each recording; finish or exitDiagnotics stops it and sets the pointer to
    // null.
    captureTimer = new QTimer(this);
    connect(captureTimer, &QTimer::timeout, this, &Diagnostics::vcdTimerExpired);
    captureTimer->start(1000);

    // A direct call within the GUI thread: the parent's startVCDCapture has returned before the
    // next line runs.
    emit startClicked();
    QCoreApplication::processEvents();
    addTextToLog(QStringLiteral("Capturing Data...\n"));
    QTimer::singleShot(kStopDelayMs, this, &Diagnostics::stopButtonDelayedEnableTimout);
    // Set before the drawing starts, because a touch on Stop seen by the drawing is sent to the
    // state machine and must find Recording.
    captureState = Recording;
    startAnnotation(static_cast<unsigned char>(mode));
}

// Ends the recording and packs it. The order matters: the picture is saved and the parent's
// capture stopped before the trace chunks are merged, the archive is built from the finished
// folder, and only then is the folder deleted. A file that could not be made is noted and the rest
// is still archived.
void Diagnostics::finish()
{
    busy_ = true;
    displayButtons(true);
    setButtonEnabled(startButton, false);
    setButtonEnabled(stopButton, false);
    stopAnnotation();
    // Null when finish is reached from Ready, where no countdown has started.
    if (captureTimer) {
        // Finish may run inside the timer's own timeout.
        captureTimer->stop();
        captureTimer->deleteLater();
        captureTimer = nullptr;
    }
    instructionLabel->hide();
    progressCaption->setText(tr("Recording complete. Processing...", "Finished capturing data, working on it"));
    progressBar->setValue(0);
    progressBar->setFormat(QStringLiteral("%p%"));
    // The parent's stopVCDCapture runs to its end here, before the chunks are merged.
    emit stopClicked();
    QCoreApplication::processEvents();
    addTextToLog(QStringLiteral("Recording complete. Processing..."));

    const QString folder = getTirnelTempPath();
    if (!combineVCDFiles(folder))
        failures_ << tr("the merged trace", "names the trace file that could not be written");
    // Having no trace file at all counts as something the board did not send, unlike a failed
    // merge, which is counted as a write failure.
    if (QDir(folder).entryList({QStringLiteral("*.vcd")}, QDir::Files).isEmpty())
        missing_ << tr("its trace", "the board sent no trace of the drawing; part of a list");
    progressRow->hide();

    // The window is full screen and stays on top, so it is made transparent while the save dialog
    // is open. It is not hidden, and remains that dialog's parent.
    setWindowOpacity(0);
    const QString name = askArchiveName();
    setWindowOpacity(1);
    bool saved = false;
    // An empty name means the user cancelled; the capture is then thrown away below.
    if (name.isEmpty()) {
        addTextToLog(QStringLiteral("Cancelled. File not saved.\n"));
        instructionLabel->setText(tr("Cancelled, nothing was saved. Click 'Exit' to leave this page or 'Start' to try "
                                     "again.",
                                     "The user clicked No, we have not stored the file"));
    } else {
        saved = tempToZip(name, folder);
        showOutcome(saved);
    }

    startSystemButton->setText(tr("Start (system)", "Begin data collection of system events"));
    startPrivateButton->setText(tr("Start (private)", "Begin data collection of private events"));
    setButtonEnabled(startButton, true);
    setButtonEnabled(exitButton, true);
    instructionLabel->show();
    QCoreApplication::processEvents();
    // The folder goes whatever the outcome was, even after a failed save, so trying again means a
    // whole new capture, beginning with fetch.
    cleanTempDir(folder, true);
    captureState = Idle;
    busy_ = false;
}

// Asks until it gets a path with nothing at it, deleting an existing file if it can. Returns an
// empty string when the user cancels.
QString Diagnostics::askArchiveName()
{
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    QDir().mkpath(documents);
    QString suggestion = documents + QStringLiteral("/Diagnostics_") + QHostInfo::localHostName() + QLatin1Char('_')
                         + QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd_hhmm"))
                         + QStringLiteral(".zip");
    for (;;) {
        const QString name = QFileDialog::getSaveFileName(
            this, tr("Save Diagnostic Data", "Store what has been captured to disk"), suggestion,
            tr("Zip Files (*.zip)", "archive files - do not change the (*.zip)"), nullptr,
            QFileDialog::DontUseNativeDialog);
        if (name.isEmpty())
            return name;
        // exists() follows links, so a link to a missing target looks free; the second test
        // catches it, and the link itself is then removed below.
        if (!QFileInfo(name).exists() && !QFileInfo(name).isSymLink())
            return name;
        if (QFile::remove(name))
            return name;
        // Never add a capture to an archive that is already there: ask again.
        addTextToLog(QStringLiteral("Warning: Couldn't remove zip file with same name"));
        QMessageBox::warning(this, tr("Save Diagnostic Data", "Store what has been captured to disk"),
                             tr("%1 could not be replaced. Please choose another name or folder.",
                                "An archive of the chosen name exists and cannot be removed; %1 is its path")
                                 .arg(name));
        // The next round opens with the refused name, so the user only has to change it.
        suggestion = name;
    }
}

// Shows a single message, the most serious first: nothing saved, then parts the board did not
// send, then files that failed to write. When both lists have entries, only the missing parts are
// named. With no status files and no trace the text reads "the board's status files and its
// trace".
void Diagnostics::showOutcome(bool saved)
{
    if (!saved) {
        instructionLabel->setText(tr("Nothing was saved: the archive could not be written. Click 'Exit' to leave this "
                                     "page or 'Start' to try again.",
                                     "Writing the zip file failed"));
    } else if (!missing_.isEmpty()) {
        // Told apart from a whole capture: only the drawing and info.txt came from this computer.
        instructionLabel->setText(tr("Saved without %1, which the board did not send. Check that the NuvraBoard is "
                                     "connected, then click 'Start' to record again, or 'Exit' to leave this page.",
                                     "The zip file was written but the board gave nothing; %1 lists what is missing")
                                      .arg(missing_.join(tr(" and ", "joins the missing parts"))));
    } else if (!failures_.isEmpty()) {
        instructionLabel->setText(tr("Saved, but without %1, which could not be written. Click 'Exit' to leave this "
                                     "page or 'Start' to record another file.",
                                     "The zip file was written but some files of the capture were not; %1 lists them")
                                      .arg(failures_.join(QStringLiteral(", "))));
    } else {
        instructionLabel->setText(tr("Complete. Click 'Exit' to leave this page or 'Start' to record another file.",
                                     "We are done, click the button labeled Exit to leave or Start to begin again."));
    }
}

void Diagnostics::exitDiagnotics()
{
    // The Exit of any state: the stream stopped, an annotation ended and
    // the board's destinations restored before the wrapper goes.
    const bool recording = captureState == Recording || captureTimer;
    // Changed after the state was read for the recording flag above and before the signal below.
    // exited_ makes reject and the destructor leave everything alone from now on.
    captureState = Idle;
    exited_ = true;
    if (captureTimer) {
        captureTimer->stop();
        captureTimer->deleteLater();
        captureTimer = nullptr;
    }
    // A canvas exists only while an annotation is running. The picture saved by this call is
    // deleted again with the folder below, since leaving discards the capture.
    if (canvas)
        stopAnnotation();
    // Sent before the folder is removed, so that the parent has stopped its capture by then.
    if (recording)
        emit stopClicked();
    delete diagnostics_p::s_wrapper;
    diagnostics_p::s_wrapper = nullptr;
    cleanTempDir(getTirnelTempPath(), true);
    // Zero is the value of QDialog::Rejected.
    done(0);
}
