// The progress window with a worker at a known pace: what it shows, pause, cancel, the prompts of
// a run being cancelled, the final boxes and the error list, and many short runs in a row.
#include <QGuiApplication>
#include <QHeaderView>
#include <QRegularExpression>
#include <QScreen>
#include <QTableWidget>
#include <QTest>

#include <algorithm>
#include <chrono>

#include "ErrorText.h"
#include "common/IntToString.h"
#include "dialogcodes.h"
#include "mainwindow.h"
#include "overwritewindow.h"
#include "passwordwindow.h"
#include "progress_test_support.h"
#include "test_support.h"

using namespace progresstest;

namespace {

const ::testing::Environment *const g_env = ::testing::AddGlobalTestEnvironment(new apptest::CAppEnvironment);

// Each test gets a fresh main window, deleted in TearDown, and a watchdog whose limit in seconds
// comes from TARNOVA_WATCHDOG_SECONDS when that variable is set, otherwise 120.
class ProgressWindowTest : public ::testing::Test {
protected:
    void SetUp() override { main = new mainwindow(nullptr); }
    // Windows released during the test are flushed first, while the main window still exists; only
    // then is the main window deleted.
    void TearDown() override {
        FlushReleasedWindows();
        delete main;
    }
    mainwindow *main = nullptr;
    CWatchdog watchdog{getenv("TARNOVA_WATCHDOG_SECONDS") ? atoi(getenv("TARNOVA_WATCHDOG_SECONDS")) : 120};
};

// Searches the window's descendants for a push button with that object name; returns null when no
// child has that name.
QPushButton *Button(QWidget *window, const char *name) {
    return window->findChild<QPushButton *>(name);
}

TEST_F(ProgressWindowTest, RunShowsProgressThenItsOkBox) {
    // Twenty-five steps of 100 ms each, ending with an OK box that carries the given title and
    // message.
    CPacedWorker worker;
    worker.steps = 25;
    worker.stepMs = 100;
    worker.finalOk.title = L"完成";
    worker.finalOk.message = L"全部完成";
    progresswindow *w = worker.progressWindow;
    ASSERT_NE(w, nullptr);

    // The snapshot is taken once the files label reads 13 / 25, and checked after Create returns,
    // when the run is over.
    struct {
        int bar = -1, barMax = -1;
        QString elapse, files, speed, status, path;
    } mid;
    // The worker holds at step 13 until the window has shown it.
    std::atomic<bool> seen{false};
    // afterStep runs after each step. At step 13 it blocks until the snapshot sets seen, up to 20
    // s, so the window cannot move past 13 before it is read.
    worker.afterStep = [&](unsigned i) {
        if (i == 13) testsupport::WaitFor([&] { return seen.load(); }, std::chrono::milliseconds(20000));
    };
    When([&] { return Text(w, "label_files_value") == "13 / 25"; },
         [&] {
             QProgressBar *bar = w->findChild<QProgressBar *>("progressBar");
             mid.bar = bar->value();
             mid.barMax = bar->maximum();
             mid.elapse = Text(w, "label_elapse_value");
             mid.files = Text(w, "label_files_value");
             mid.speed = Text(w, "label_speed_value");
             mid.status = Text(w, "label_status");
             mid.path = Text(w, "label_filename");
             seen = true;
         },
         nullptr, 30000);
    CBoxAnswerer boxes;
    // Create returns only after the whole run, including its final box, so every check below reads
    // what the run left.
    EXPECT_EQ(worker.Create(L"测试", nullptr), 0);

    EXPECT_EQ(worker.result, S_OK);
    EXPECT_TRUE(worker.finishedOk);
    EXPECT_GT(mid.bar, 0);
    EXPECT_LT(mid.bar, mid.barMax);
    // Thirteen steps at 100 ms give at least 1.3 s of work, so at the snapshot the elapsed label
    // reads between 00:00:01 and 00:00:09.
    EXPECT_TRUE(QRegularExpression("^00:00:0[1-9]$").match(mid.elapse).hasMatch()) << mid.elapse.toStdString();
    EXPECT_EQ(mid.files, "13 / 25");
    // The speed is a whole number followed by B/s, KB/s or MB/s.
    EXPECT_TRUE(QRegularExpression("^\\d+ (K|M)?B/s$").match(mid.speed).hasMatch()) << mid.speed.toStdString();
    EXPECT_EQ(mid.status, "正在测试");
    EXPECT_EQ(mid.path, "/tmp/folder/file.bin");

    // The last update shows everything as it ended.
    EXPECT_EQ(Text(w, "label_files_value"), "25 / 25");
    // The worker ends with 976 K processed and 488 K packed, so in compress mode the ratio is 488
    // / 976 = 50%.
    EXPECT_EQ(Text(w, "label_total_value"), "976 K");
    EXPECT_EQ(Text(w, "label_processed_value"), "976 K");
    EXPECT_EQ(Text(w, "label_packed_value"), "488 K");
    EXPECT_EQ(Text(w, "label_ratio_value"), "50%");
    EXPECT_TRUE(Text(w, "label_title").startsWith("100% 测试")) << Text(w, "label_title").toStdString();
    QProgressBar *bar = w->findChild<QProgressBar *>("progressBar");
    EXPECT_EQ(bar->value(), bar->maximum());

    // The final OK box is the only box of the run, with the worker's finalOk caption and text.
    ASSERT_EQ(boxes.texts.size(), 1u);
    EXPECT_EQ(boxes.texts[0], "全部完成");
    EXPECT_EQ(boxes.captions[0], "完成");
    EXPECT_TRUE(w->messages_shown);
    EXPECT_FALSE(w->isVisible());
}

// With compress_mode off, processed and packed trade places compared with the test above: 488 K
// processed of 976 K packed, so the ratio is 976 / 488 = 200%.
TEST_F(ProgressWindowTest, ExtractionModeSwapsProcessedAndPacked) {
    CPacedWorker worker;
    worker.steps = 2;
    worker.stepMs = 10;
    worker.progressWindow->compress_mode = false;
    worker.progressWindow->show_packed_info = true;
    EXPECT_EQ(worker.Create(L"解压", nullptr), 0);
    EXPECT_EQ(Text(worker.progressWindow, "label_processed_value"), "488 K");
    EXPECT_EQ(Text(worker.progressWindow, "label_packed_value"), "976 K");
    EXPECT_EQ(Text(worker.progressWindow, "label_ratio_value"), "200%");
}

TEST_F(ProgressWindowTest, PauseHoldsTheWorkerAndItsTimeIsNotCounted) {
    CPacedWorker worker;
    worker.steps = 100000; // ended after the resume below
    worker.stepMs = 100;
    progresswindow *w = worker.progressWindow;
    unsigned heldAt = 0, heldLater = 0;
    QString titleWhilePaused, buttonWhilePaused, elapseAtPause, elapseLater;
    // After three steps pause is clicked. The paused state is read 300 ms later. At 2.3 s the step
    // count and elapsed time are read again, steps is cut, and pause is clicked once more to
    // resume.
    When([&] { return worker.stepsDone >= 3; },
         [&] {
             Button(w, "pushButton_ok")->click();
             QTimer::singleShot(300, [&] {
                 heldAt = worker.stepsDone;
                 titleWhilePaused = Text(w, "label_title");
                 buttonWhilePaused = Button(w, "pushButton_ok")->text();
                 elapseAtPause = Text(w, "label_elapse_value");
             });
             QTimer::singleShot(2300, [&] {
                 heldLater = worker.stepsDone;
                 elapseLater = Text(w, "label_elapse_value");
                 // Setting steps to the count at the second reading plus five makes the run end
                 // five steps after the resume, as the check on stepsDone expects.
                 worker.steps = heldLater + 5;
                 Button(w, "pushButton_ok")->click();
             });
         });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(worker.Create(L"测试", nullptr), 0);
    const auto wallSec =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count();

    EXPECT_EQ(worker.result, S_OK);
    // The same count at both readings, and exactly five more at the end, show that no step ran
    // while paused.
    EXPECT_EQ(worker.stepsDone, heldAt + 5);
    EXPECT_GE(heldAt, 3u);
    EXPECT_EQ(heldLater, heldAt);
    EXPECT_TRUE(titleWhilePaused.startsWith("已暂停 ")) << titleWhilePaused.toStdString();
    EXPECT_EQ(buttonWhilePaused, "继续");
    EXPECT_EQ(elapseLater, elapseAtPause);
    // Well under a second of work and 2 s of pause: the pause is not counted.
    const int elapsedSec = Text(w, "label_elapse_value").mid(6).toInt();
    EXPECT_GE(wallSec, 2);
    // With 3 s of wall time, for example, the label may show at most 1 s, so the 2 s of pause were
    // left out of it.
    EXPECT_LE(elapsedSec, wallSec - 2);
    // After the resume the button reads 暂停 again.
    EXPECT_EQ(Button(w, "pushButton_ok")->text(), "暂停");
}

// The cancel button opens a question. Each case answers it with another button, and only yes
// (pushButton_ok) stops the run.
TEST_F(ProgressWindowTest, CancelQuestionStopsOnlyOnYes) {
    const struct {
        const char *button;
        bool stops;
    } cases[] = {
        {"pushButton_ok", true},      // 是
        {"pushButton_no", false},     // 否
        {"pushButton_cancle", false}, // 取消
        {"btn_close", false},         // the box's own close button
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.button);
        CPacedWorker worker;
        worker.steps = 100000; // ended by the answer below
        worker.stepMs = 20;
        progresswindow *w = worker.progressWindow;
        unsigned atQuestion = 0, atAnswer = 0;
        // Two steps in, the cancel button is clicked, which opens the question.
        When([&] { return worker.stepsDone >= 2; }, [&] { Button(w, "pushButton_cancle")->click(); });
        CBoxAnswerer boxes(c.button, 300);
        // When the box shows, the step count is recorded. At 290 ms, just under the 300 given to
        // the answerer, it is recorded again, and steps is set three past it so that a run that
        // goes on ends soon after.
        boxes.onBox = [&](QWidget *) {
            atQuestion = worker.stepsDone;
            QTimer::singleShot(290, [&] {
                atAnswer = worker.stepsDone;
                worker.steps = atAnswer + 3;
            });
        };
        EXPECT_EQ(worker.Create(L"测试", nullptr), 0);
        ASSERT_EQ(boxes.texts.size(), 1u);
        EXPECT_EQ(boxes.texts[0], "您真的要取消吗？");
        EXPECT_EQ(boxes.captions[0], "测试");
        // The worker waits while the question is open.
        EXPECT_EQ(atAnswer, atQuestion);
        // On yes the worker sees the abort within one step of the answer and the run ends as
        // E_ABORT. Any other answer lets it run its three remaining steps and end with S_OK.
        if (c.stops) {
            EXPECT_EQ(worker.result, E_ABORT);
            EXPECT_TRUE(worker.sawAbort);
            EXPECT_LE(worker.stepsDone, atAnswer + 1);
            EXPECT_TRUE(w->messages_shown);
        } else {
            EXPECT_EQ(worker.result, S_OK);
            EXPECT_EQ(worker.stepsDone, atAnswer + 3);
        }
        // Windows released in this case are flushed before the next case starts.
        FlushReleasedWindows();
    }
}

TEST_F(ProgressWindowTest, EndDuringTheCancelQuestionIsHandledAfterIt) {
    // The worker ends while the question is open: "否" lets the run end normally afterwards.
    CPacedWorker worker;
    std::atomic<bool> questionOpen{false};
    worker.finalOk.message = L"完成";
    // The body takes one step, then waits (up to 20 s) for the question to open and returns
    // without asking the state. The run's end therefore reaches the window while the box is up.
    worker.body = [&](CPacedWorker &self) {
        self.Step(1);
        testsupport::WaitFor([&] { return questionOpen.load(); }, std::chrono::milliseconds(20000));
        return S_OK; // ends without asking the state again
    };
    progresswindow *w = worker.progressWindow;
    When([&] { return worker.stepsDone >= 1; }, [&] { Button(w, "pushButton_cancle")->click(); });
    CBoxAnswerer boxes("pushButton_no", 400);
    // The question is answered with 否, then the final 完成 box with OK, in that order.
    boxes.sequence = {"pushButton_no", "pushButton_ok"};
    boxes.onBox = [&](QWidget *) { questionOpen = true; };
    EXPECT_EQ(worker.Create(L"测试", nullptr), 0);
    EXPECT_EQ(worker.result, S_OK);
    const std::vector<QString> expected = {"您真的要取消吗？", "完成"};
    // Both boxes appear with the question first, so the end that came during the question was held
    // until the question was answered.
    EXPECT_EQ(boxes.texts, expected);
    EXPECT_FALSE(w->isVisible());
}

TEST_F(ProgressWindowTest, ClosedFromOutsideDuringTheFinalBoxDoesNotWaitForClose) {
    // Error lines would keep the window open for the user; the main window closing ends it anyway.
    CPacedWorker worker;
    worker.body = [](CPacedWorker &self) {
        self.progressWindow->sync.AddError_Message(L"line");
        self.finalError.message = L"失败";
        return S_OK;
    };
    progresswindow *w = worker.progressWindow;
    // This fires once an active modal widget of class messagebox is up, that is, the final error
    // box. It then sends the main window's close_dialog event to the progress window.
    When([] { return QApplication::activeModalWidget() && QApplication::activeModalWidget()->inherits("messagebox"); },
         [w] {
             QEvent close(custom_event::close_dialog);
             QApplication::sendEvent(w, &close);
         });
    EXPECT_EQ(worker.Create(L"测试", nullptr), 0);
    // finalError was set, so the run ends as E_FAIL even though the body returned S_OK.
    EXPECT_EQ(worker.result, E_FAIL);
    EXPECT_TRUE(w->messages_shown);
    EXPECT_FALSE(w->isVisible());
}

// Escape is the close button: while work runs it asks and stops only on yes, the window never
// vanishes under a running operation; once the run has ended it closes the window and ends the run.
TEST_F(ProgressWindowTest, EscapeAsksWhileRunningAndEndsAFinishedRun) {
    {
        CPacedWorker worker;
        worker.steps = 100000; // ended by the second Escape's yes
        worker.stepMs = 20;
        progresswindow *w = worker.progressWindow;
        bool visibleAfterNo = false;
        unsigned stepsAfterNo = 0;
        // Escape after two steps opens the question. The sequence answers 否 the first time and yes
        // the second.
        When([&] { return worker.stepsDone >= 2; }, [&] { QTest::keyClick(w, Qt::Key_Escape); });
        CBoxAnswerer boxes;
        boxes.sequence = {"pushButton_no", "pushButton_ok"};
        // Only the first box arms the follow-up. Three hundred milliseconds after it, the window's
        // visibility and step count are recorded, and a second Escape is sent three steps later.
        boxes.onBox = [&](QWidget *) {
            if (boxes.texts.size() != 1) return;
            // After "否" the run goes on in a window still on screen; a second Escape asks again.
            QTimer::singleShot(300, [&] {
                visibleAfterNo = w->isVisible();
                stepsAfterNo = worker.stepsDone;
                When([&] { return worker.stepsDone >= stepsAfterNo + 3; }, [&] { QTest::keyClick(w, Qt::Key_Escape); });
            });
        };
        EXPECT_EQ(worker.Create(L"测试", nullptr), 0);
        ASSERT_EQ(boxes.texts.size(), 2u);
        EXPECT_EQ(boxes.texts[0], "您真的要取消吗？");
        EXPECT_EQ(boxes.texts[1], "您真的要取消吗？");
        EXPECT_TRUE(visibleAfterNo);
        // The second yes stops the run with E_ABORT and hides the window.
        EXPECT_EQ(worker.result, E_ABORT);
        EXPECT_TRUE(worker.sawAbort);
        EXPECT_FALSE(w->isVisible());
        FlushReleasedWindows();
    }
    {
        // Ended with error lines: the list waits for the user, and Escape ends it like Close.
        CPacedWorker worker;
        worker.body = [](CPacedWorker &self) {
            self.progressWindow->sync.AddError_Message(L"first");
            return S_OK;
        };
        progresswindow *w = worker.progressWindow;
        QString closeText;
        // The cancel button reads 关闭 once a run with error lines has ended. Escape then closes the
        // window like that button, with no question box.
        When([&] { return Button(w, "pushButton_cancle")->text() == "关闭"; },
             [&] {
                 closeText = Button(w, "pushButton_cancle")->text();
                 QTest::keyClick(w, Qt::Key_Escape);
             });
        CBoxAnswerer boxes;
        EXPECT_EQ(worker.Create(L"测试", nullptr), 0);
        EXPECT_TRUE(boxes.texts.empty());
        EXPECT_EQ(closeText, "关闭");
        EXPECT_EQ(worker.result, S_OK);
        EXPECT_TRUE(w->messages_shown);
        EXPECT_FALSE(w->isVisible());
    }
}

// Escape at the very start of a run, before the first tick: the question opens over the progress
// window, which already stands in the middle of the screen.
TEST_F(ProgressWindowTest, CancelQuestionAtTheStartOpensOverTheWindow) {
    CPacedWorker worker;
    worker.steps = 100000; // ended by the question's yes
    worker.stepMs = 20;
    progresswindow *w = worker.progressWindow;
    QRect window, box;
    // Escape is sent as soon as the window is visible, before any progress tick.
    When([&] { return w->isVisible(); }, [&] { QTest::keyClick(w, Qt::Key_Escape); });
    CBoxAnswerer boxes;
    boxes.onBox = [&](QWidget *shown) {
        window = w->frameGeometry();
        box = shown->frameGeometry();
    };
    EXPECT_EQ(worker.Create(L"正在提取", nullptr), 0);
    ASSERT_EQ(boxes.texts.size(), 1u);
    EXPECT_EQ(boxes.texts[0], "您真的要取消吗？");
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    // A Manhattan distance of up to 2 pixels absorbs rounding. The window must be centred on the
    // screen's available area and the box on the window.
    EXPECT_LE((window.center() - screen.center()).manhattanLength(), 2) << window.x() << "," << window.y();
    EXPECT_LE((box.center() - window.center()).manhattanLength(), 2) << box.x() << "," << box.y();
    EXPECT_EQ(worker.result, E_ABORT);
}

// The password prompt of a run opens over its progress window, not in a corner of the screen.
TEST_F(ProgressWindowTest, PasswordPromptOpensOverTheWindow) {
    CPacedWorker worker;
    // The prompt's parent is the progress window. OK maps to S_OK and anything else to E_ABORT;
    // the watch below cancels the prompt, so the run ends as E_ABORT.
    worker.body = [](CPacedWorker &self) {
        auto info = std::make_shared<password_info>();
        info->parent = self.progressWindow;
        return show_passwordwindow(info) == dialog_result::ok ? S_OK : E_ABORT;
    };
    progresswindow *w = worker.progressWindow;
    QRect window, prompt;
    When([] { return FindVisible<QWidget>("passwordwindow") != nullptr; },
         [&] {
             QWidget *shown = FindVisible<QWidget>("passwordwindow");
             window = w->frameGeometry();
             prompt = shown->frameGeometry();
             apptest::Click(shown, "pushButton_cancle");
         });
    EXPECT_EQ(worker.Create(L"正在提取", nullptr), 0);
    ASSERT_FALSE(prompt.isNull());
    EXPECT_LE((prompt.center() - window.center()).manhattanLength(), 2) << prompt.x() << "," << prompt.y();
    EXPECT_EQ(worker.result, E_ABORT);
}

// These are the three axes of the next test: which prompt the worker waits in, which thread starts
// the run, and how the cancel is given.
enum class Prompt { password, overwrite };
enum class Start { guiThread, otherThread };
enum class CancelBy { closeEvent, cancelButton };

// Opens the chosen prompt over parent and returns its dialog_result. The overwrite prompt gets the
// same path as its old and its new file.
int AskPrompt(Prompt prompt, QWidget *parent) {
    if (prompt == Prompt::password) {
        auto info = std::make_shared<password_info>();
        info->parent = parent;
        return show_passwordwindow(info);
    }
    auto info = std::make_shared<overwrite_info>();
    info->parent = parent;
    info->old_file.name = L"/tmp/a.txt";
    info->new_file.name = L"/tmp/a.txt";
    return show_overwritewindow(info);
}

TEST_F(ProgressWindowTest, CancelWhileTheWorkerWaitsInAPrompt) {
    // The three loops cover 2 × 2 × 2 = 8 combinations, each with a fresh worker.
    for (Prompt prompt : {Prompt::password, Prompt::overwrite})
        for (Start start : {Start::guiThread, Start::otherThread})
            for (CancelBy by : {CancelBy::closeEvent, CancelBy::cancelButton}) {
                SCOPED_TRACE(testing::Message()
                             << "prompt " << (int)prompt << " start " << (int)start << " by " << (int)by);
                CPacedWorker worker;
                std::atomic<int> answer{-1}, lateAnswer{-1};
                std::atomic<long> lateMs{-1};
                HRESULT afterPrompt = S_OK;
                // The body takes one step with a total of 100 bytes and asks the first prompt. The
                // next step's result shows whether the run is stopping, and a second prompt is
                // then timed from t0.
                worker.body = [&](CPacedWorker &self) {
                    self.progressWindow->sync.Set_NumBytesTotal(100);
                    self.Step(1);
                    answer = AskPrompt(prompt, self.progressWindow);
                    afterPrompt = self.Step(2);
                    // A prompt asked once the run is stopping answers Cancel without opening.
                    const auto t0 = std::chrono::steady_clock::now();
                    lateAnswer = AskPrompt(prompt, self.progressWindow);
                    lateMs = (long)std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::steady_clock::now() - t0)
                                 .count();
                    return afterPrompt;
                };
                progresswindow *w = worker.progressWindow;
                const char *promptClass = prompt == Prompt::password ? "passwordwindow" : "overwritewindow";
                // The cancel is given only once the prompt is visible, so the worker is waiting
                // inside it.
                When([&] { return FindVisible<QWidget>(promptClass) != nullptr; },
                     [&] {
                         if (by == CancelBy::closeEvent) {
                             // What the main window sends to its running windows when it closes.
                             QEvent close(custom_event::close_dialog);
                             QApplication::sendEvent(w, &close);
                         } else {
                             Button(w, "pushButton_cancle")->click();
                         }
                     });
                // Answers the cancel question with yes if one opens. Only the cancel button asks
                // it, so one box is expected on that path and none for the close event.
                CBoxAnswerer boxes("pushButton_ok");
                if (start == Start::guiThread)
                    EXPECT_EQ(worker.Create(L"测试", nullptr), 0);
                else
                    EXPECT_TRUE(CreateFromOtherThread(worker, L"测试"));
                EXPECT_EQ(answer, dialog_result::cancel);
                EXPECT_EQ(afterPrompt, E_ABORT);
                EXPECT_EQ(lateAnswer, dialog_result::cancel);
                // The late prompt returns in under 500 ms, which shows it answered without waiting
                // for anyone.
                EXPECT_LT(lateMs, 500);
                EXPECT_EQ(worker.result, E_ABORT);
                // No prompt stays on screen once the run is over.
                EXPECT_EQ(FindVisible<QWidget>(promptClass), nullptr);
                EXPECT_EQ(boxes.texts.size(), by == CancelBy::cancelButton ? 1u : 0u);
                FlushReleasedWindows();
            }
}

TEST_F(ProgressWindowTest, WorkerFailuresBecomeTheFinalErrorText) {
    const struct Case {
        const char *name;
        std::function<HRESULT(CPacedWorker &)> body;
        std::string text;
        // This is the result the run must end with. A body that returns S_OK but leaves an error
        // message or error paths still ends as E_FAIL.
        HRESULT result;
    } cases[] = {
        {"wide", [](CPacedWorker &) -> HRESULT { throw L"宽字符错误"; }, "宽字符错误", E_FAIL},
        {"ustring", [](CPacedWorker &) -> HRESULT { throw UString(L"UString 错误"); }, "UString 错误", E_FAIL},
        {"narrow", [](CPacedWorker &) -> HRESULT { throw "narrow error"; }, "narrow error", E_FAIL},
        {"engine refusal", [](CPacedWorker &) -> HRESULT { throw "there is no such archive"; }, "找不到压缩包", E_FAIL},
        {"int", [](CPacedWorker &) -> HRESULT { throw 151199; }, "错误 #151199", E_FAIL},
        {"other", [](CPacedWorker &) -> HRESULT { throw std::bad_alloc(); }, "错误", E_FAIL},
        {"out of memory", [](CPacedWorker &) { return E_OUTOFMEMORY; }, "系统无法分配所需内存", E_OUTOFMEMORY},
        {"aborted is silent but keeps the worker's text",
         [](CPacedWorker &self) {
             self.finalError.message = L"worker text";
             return E_ABORT;
         },
         "worker text", E_ABORT},
        {"an engine line with a path: translated, the path masked and without the drive mark",
         [](CPacedWorker &self) {
             self.finalError.message = L"Can not create output directory: c:/out/inv\x202Etxt.exe\n/";
             return S_OK;
         },
         "无法创建输出文件夹：/out/inv_txt.exe_/", E_FAIL},
        {"error wins over ok",
         [](CPacedWorker &self) {
             self.finalOk.message = L"ok text";
             self.errorPaths.Add(UString(L"/bad/path"));
             return S_OK;
         },
         "/bad/path", E_FAIL},
        {"first 32 paths",
         [](CPacedWorker &self) {
             for (int i = 0; i < 40; i++) {
                 UString p(L"/p");
                 wchar_t d[16];
                 ConvertUInt32ToString((UInt32)i, d);
                 p += d;
                 self.errorPaths.Add(p);
             }
             return S_OK;
         },
         "", E_FAIL},
    };
    // This is the text expected by the case with an empty text. Its body adds /p0 to /p39, but the
    // box lists only /p0 to /p31, one per line, as in "/p0\n/p1".
    std::string expected32;
    for (int i = 0; i < 32; i++)
        expected32 += (i ? "\n/p" : "/p") + std::to_string(i);

    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        CPacedWorker worker;
        worker.body = c.body;
        CBoxAnswerer boxes;
        EXPECT_EQ(worker.Create(L"测试", nullptr), 0);
        ASSERT_EQ(boxes.texts.size(), 1u);
        EXPECT_EQ(boxes.texts[0].toStdString(), c.text.empty() ? expected32 : c.text);
        // Every final box here carries the caption Tarnova, whatever the operation's title.
        EXPECT_EQ(boxes.captions[0], "Tarnova");
        EXPECT_EQ(worker.result, c.result);
        EXPECT_TRUE(worker.progressWindow->messages_shown);
        FlushReleasedWindows();
    }
}

TEST_F(ProgressWindowTest, ErrorListWaitsForCloseUnlessCancelled) {
    // Finished with error lines: the list stays open until the user presses Close. The failed
    // items kept the bytes done below the total, yet no time is left once the run has ended.
    {
        CPacedWorker worker;
        worker.body = [](CPacedWorker &self) {
            CProgressSync &sync = self.progressWindow->sync;
            // With 1 << 40 total and 1 << 20 done, the bytes end far below the total, yet the
            // remaining label must be empty once the run has ended.
            sync.Set_NumBytesTotal((UInt64)1 << 40);
            sync.Set_NumBytesCur((UInt64)1 << 20);
            // 1.5 s of work before the errors are added.
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
            sync.AddError_Message(L"first");
            sync.AddError_Message_Name(L"cannot read", L"/second/file");
            return S_OK;
        };
        progresswindow *w = worker.progressWindow;
        QTableWidget *table = w->findChild<QTableWidget *>("tableWidget_error");
        std::vector<std::pair<QString, QString>> rows;
        QString errorCount, closeText, remaining = "<not read>";
        bool panelShown = false;
        // The list is read once the button says 关闭 and three rows are in. A message alone takes
        // one row; a message with a name takes two.
        When([&] { return Button(w, "pushButton_cancle")->text() == "关闭" && table->rowCount() == 3; },
             [&] {
                 for (int r = 0; r < table->rowCount(); r++) {
                     rows.emplace_back(table->item(r, 0)->text(), table->item(r, 1)->text());
                     // One fixed height, never less than the style allows.
                     EXPECT_EQ(table->rowHeight(r), std::max(15, table->verticalHeader()->minimumSectionSize())) << r;
                 }
                 remaining = Text(w, "label_remaining_value");
                 errorCount = Text(w, "label_error_value");
                 panelShown = w->findChild<QWidget *>("widget_error")->isVisible();
                 closeText = Button(w, "pushButton_cancle")->text();
                 // Close is clicked 100 ms later, after the reading is done.
                 QTimer::singleShot(100, [w] { Button(w, "pushButton_cancle")->click(); });
             });
        CBoxAnswerer boxes;
        EXPECT_EQ(worker.Create(L"测试", nullptr), 0);
        EXPECT_TRUE(boxes.texts.empty());
        // The name row carries the number and the message under it has none, so three rows count
        // as two errors.
        const std::vector<std::pair<QString, QString>> expected = {
            {"1", "first"}, {"2", "/second/file"}, {"", "cannot read"}};
        EXPECT_EQ(rows, expected);
        EXPECT_EQ(errorCount, "2");
        EXPECT_TRUE(remaining.isEmpty()) << remaining.toStdString();
        EXPECT_TRUE(panelShown);
        EXPECT_EQ(closeText, "关闭");
        EXPECT_TRUE(w->messages_shown);
        EXPECT_FALSE(w->isVisible());
    }
    // Cancelled with error lines: the window closes at once.
    {
        CPacedWorker worker;
        // The body adds an error line, then steps every 5 ms until Step stops returning S_OK. The
        // close event after three steps ends the run as E_ABORT without waiting for Close.
        worker.body = [](CPacedWorker &self) {
            self.progressWindow->sync.AddError_Message(L"first");
            for (unsigned i = 1;; i++) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                if (self.Step(i) != S_OK) return E_ABORT;
            }
        };
        progresswindow *w = worker.progressWindow;
        When([&] { return worker.stepsDone >= 3; },
             [&] {
                 QEvent close(custom_event::close_dialog);
                 QApplication::sendEvent(w, &close);
             });
        EXPECT_EQ(worker.Create(L"测试", nullptr), 0);
        EXPECT_EQ(worker.result, E_ABORT);
        EXPECT_FALSE(w->isVisible());
    }
}

// Every row of the error list and its tool tip show names masked, however the line came in: a
// name given as such, an engine line ending in a path, or a text that holds a tab. The drive mark
// of the file layer is never shown.
TEST_F(ProgressWindowTest, ErrorListRowsAndToolTipsShowMaskedNames) {
    CPacedWorker worker;
    // Three errors fill four rows: the name and its message take two, and the engine line and the
    // text with a tab take one each.
    worker.body = [](CPacedWorker &self) {
        CProgressSync &sync = self.progressWindow->sync;
        sync.AddError_Message_Name(L"cannot read", L"c:/in/invoice\x202Etxt.exe");
        sync.AddError_MessageLine(L"Can not open output file : Permission denied : c:/out/holiday.jpg\n.exe");
        sync.AddError_Message(L"tab\there.txt");
        return S_OK;
    };
    progresswindow *w = worker.progressWindow;
    QTableWidget *table = w->findChild<QTableWidget *>("tableWidget_error");
    std::vector<std::pair<QString, QString>> rows;
    When([&] { return Button(w, "pushButton_cancle")->text() == "关闭" && table->rowCount() == 4; },
         [&] {
             // Column 1 is read through the model so that each row's shown text and its tool tip
             // can both be compared.
             const QAbstractItemModel *model = table->model();
             for (int r = 0; r < model->rowCount(); r++)
                 rows.emplace_back(model->data(model->index(r, 1), Qt::DisplayRole).toString(),
                                   model->data(model->index(r, 1), Qt::ToolTipRole).toString());
             QTimer::singleShot(100, [w] { Button(w, "pushButton_cancle")->click(); });
         });
    EXPECT_EQ(worker.Create(L"测试", nullptr), 0);
    // In the expected rows the right-to-left override, the line feed and the tab each become _,
    // and c: is dropped. The engine line is also translated.
    const std::vector<QString> expected = {"/in/invoice_txt.exe", "cannot read",
                                           "无法打开输出文件 : Permission denied : /out/holiday.jpg_.exe",
                                           "tab_here.txt"};
    ASSERT_EQ(rows.size(), expected.size());
    for (size_t i = 0; i < rows.size(); i++) {
        EXPECT_EQ(rows[i].first, expected[i]);
        EXPECT_EQ(rows[i].second, expected[i]);
    }
}

TEST_F(ProgressWindowTest, PercentStaysWithinBounds) {
    const struct {
        UInt64 total, done;
        const char *title;
    } cases[] = {
        {0, 5, "0% 测试"},
        {100, 250, "100% 测试"},
        {(UInt64)(Int64)-1, 5, "0% 测试"},
    };
    // A total of 0 shows 0%, and 250 done of 100 is held at 100%. The all-ones total is the value
    // a fresh CProgressSync holds, and it shows 0%.
    for (const auto &c : cases) {
        CPacedWorker worker;
        worker.body = [&](CPacedWorker &self) {
            self.progressWindow->sync.Set_NumBytesTotal(c.total);
            return self.progressWindow->sync.Set_NumBytesCur(c.done);
        };
        EXPECT_EQ(worker.Create(L"测试", nullptr), 0);
        EXPECT_EQ(Text(worker.progressWindow, "label_title"), c.title) << c.total;
        QProgressBar *bar = worker.progressWindow->findChild<QProgressBar *>("progressBar");
        // The bar never goes past its maximum.
        EXPECT_LE(bar->value(), bar->maximum());
        FlushReleasedWindows();
    }
}

// A run that ended with errors keeps its window open with the list; its title, status and bar then
// say that the run ended and how, not that it is still at work. Short of its end the title has no
// percentage, which would read as stuck there.
TEST_F(ProgressWindowTest, EndedRunWithErrorsDoesNotReadAsRunning) {
    // 720 of 1000 and 0 of 5 end short, so the title has no percentage and the bar is not full. 0
    // of 0 gets neither. Only 10 of 10 shows 100% and a full bar. In each title the operation name
    // loses 正在 and its dots and gains 出错 and the file name.
    const struct {
        const wchar_t *operation, *status;
        UInt64 total, done;
        const char *title, *shownStatus;
        bool barFull;
    } cases[] = {
        {L"正在提取", L"正在提取", 1000, 720, "提取出错 档案.tar", "提取", false},
        {L"正在删除...", L"正在删除", 5, 0, "删除出错 档案.tar", "删除", false},
        // Nothing to do at all (the only input is missing): neither full nor 100%.
        {L"正在压缩", L"正在压缩", 0, 0, "压缩出错 档案.tar", "压缩", false},
        {L"正在测试", L"正在测试", 10, 10, "100% 测试出错 档案.tar", "测试", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.title);
        CPacedWorker worker;
        worker.body = [&](CPacedWorker &self) {
            CProgressSync &sync = self.progressWindow->sync;
            sync.Set_TitleFileName(L"档案.tar");
            sync.Set_Status(c.status);
            sync.Set_NumBytesTotal(c.total);
            sync.Set_NumBytesCur(c.done);
            sync.AddError_Message_Name(L"数据错误", L"f2.txt");
            return S_OK;
        };
        progresswindow *w = worker.progressWindow;
        QString title, status;
        int bar = -1, barMax = -1;
        When([&] { return Button(w, "pushButton_cancle")->text() == "关闭"; },
             [&] {
                 title = Text(w, "label_title");
                 status = Text(w, "label_status");
                 QProgressBar *progress = w->findChild<QProgressBar *>("progressBar");
                 bar = progress->value();
                 barMax = progress->maximum();
                 // Close is queued with a zero-delay timer so the reading finishes first.
                 QTimer::singleShot(0, [w] { Button(w, "pushButton_cancle")->click(); });
             });
        EXPECT_EQ(worker.Create(c.operation, nullptr), 0);
        EXPECT_EQ(title, c.title);
        EXPECT_EQ(status, c.shownStatus);
        EXPECT_EQ(bar == barMax, c.barFull) << bar << " of " << barMax;
        FlushReleasedWindows();
    }
}

// A run that fails before doing anything shows its final box and ends with a title that says it
// failed, with no percentage and an empty bar.
TEST_F(ProgressWindowTest, RunThatFailedAtOnceSaysSoInItsTitle) {
    CPacedWorker worker;
    // The body sets only the title's file name and a final error, with no progress. The title must
    // then read 压缩失败 ghost.txt with the bar at 0.
    worker.body = [](CPacedWorker &self) {
        self.progressWindow->sync.Set_TitleFileName(L"ghost.txt");
        self.finalError.message = L"系统找不到指定的文件。";
        return S_OK;
    };
    CBoxAnswerer boxes;
    EXPECT_EQ(worker.Create(L"正在压缩", nullptr), 0);
    ASSERT_EQ(boxes.texts.size(), 1u);
    EXPECT_EQ(Text(worker.progressWindow, "label_title"), "压缩失败 ghost.txt");
    EXPECT_EQ(worker.progressWindow->findChild<QProgressBar *>("progressBar")->value(), 0);
}

TEST_F(ProgressWindowTest, ManyQuickRunsStartAndCancelCleanly) {
    for (int i = 0; i < 200; i++) {
        SCOPED_TRACE(i);
        CPacedWorker worker;
        // Every tenth run (i % 10 == 9) ends before the window is up. The others step every 200 µs
        // until Step stops returning S_OK.
        const bool finishAtOnce = i % 10 == 9; // ends before the window is up
        worker.body = [finishAtOnce](CPacedWorker &self) {
            if (finishAtOnce) return S_OK;
            for (unsigned k = 1;; k++) {
                if (self.Step(k) != S_OK) return E_ABORT;
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        };
        progresswindow *w = worker.progressWindow;
        ASSERT_NE(w, nullptr);
        // The close event comes 0 to 3 ms after the window shows, depending on i.
        const int delayMs = i % 4;
        // guard turns null if the window is destroyed first, so a late timer does nothing.
        QPointer<progresswindow> guard(w);
        QObject scope;
        When([guard] { return guard && guard->isVisible(); },
             [guard, delayMs] {
                 QTimer::singleShot(delayMs, [guard] {
                     if (!guard || !guard->isVisible()) return;
                     QEvent close(custom_event::close_dialog);
                     QApplication::sendEvent(guard, &close);
                 });
             },
             &scope);
        // Every third run (i = 0, 3, 6, ...) is started from another thread.
        if (i % 3 == 0)
            ASSERT_TRUE(CreateFromOtherThread(worker, L"快速"));
        else
            ASSERT_EQ(worker.Create(L"快速", nullptr), 0);
        EXPECT_TRUE(worker.result == (finishAtOnce ? S_OK : E_ABORT)) << worker.result;
    }
    FlushReleasedWindows();
    // Runs events with a condition that never holds, so windows released late are flushed by the
    // second call.
    apptest::RunUntil([] { return false; }, 50);
    FlushReleasedWindows();
    int left = 0;
    for (QWidget *widget : QApplication::allWidgets())
        if (widget->inherits("progresswindow")) left++;
    // After all 200 runs no progress window may remain.
    EXPECT_EQ(left, 0);
}

} // namespace
