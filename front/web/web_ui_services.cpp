/*
 * Carries the update core's events, questions and log rows to the page object Module.kestanPage
 * through small JS bridges, each of which does nothing, or answers 0, when no page object exists.
 * OnEvent sorts events by type at compile time: progress goes to the bar, a cycle's end becomes
 * "done" or "failed: " plus the result's meaning, and the steps named in StepWords go to the state
 * line. AskYesNo suspends in PageAsk until the page answers. ShowRowsOnPage sends the rows, then a
 * closing call.
 */
#include "front/web/web_ui_services.h"

#include <emscripten.h>

#include <string>
#include <type_traits>

#include "control/cycle_results.h"
#include "shell/status_log.h"

namespace kestan::web {
namespace {

EM_JS(void, PageProgress, (unsigned done, unsigned total), {
    if (Module.kestanPage) Module.kestanPage.progress(done, total);
});
EM_JS(void, PageState, (const char* text), {
    if (Module.kestanPage) Module.kestanPage.state(UTF8ToString(text));
});

// What each step is called on the page; the rows say it at length.
template <typename E>
constexpr const char* StepWords()
{
    // Any event type not listed here gets nullptr, and OnEvent's last branch then shows nothing
    // for it; a step reaches the page only once it has a branch here.
    if constexpr (std::is_same_v<E, event::AdapterOpened>) return "adapter open";
    else if constexpr (std::is_same_v<E, event::AdapterOpenFailed>) return "no adapter";
    else if constexpr (std::is_same_v<E, event::AdapterDisconnected>) return "the adapter was disconnected";
    else if constexpr (std::is_same_v<E, event::SearchStarted>) return "searching for the device";
    else if constexpr (std::is_same_v<E, event::DeviceDetected>) return "device found";
    else if constexpr (std::is_same_v<E, event::DeviceNotDetected>) return "no device found";
    else if constexpr (std::is_same_v<E, event::IdentityRead>) return "device identified";
    else if constexpr (std::is_same_v<E, event::BridgeActivated>) return "bridge: the device behind it first";
    else if constexpr (std::is_same_v<E, event::ImageChosen>) return "writing";
    else if constexpr (std::is_same_v<E, event::IdentityReadAgain>) return "image written, checking";
    else if constexpr (std::is_same_v<E, event::CommitSent>) return "committing";
    else if constexpr (std::is_same_v<E, event::AwaitingDisconnect>) return "unplug the device";
    else return nullptr;
}

EM_JS(void, PageRow, (int slot, const char* text), {
    if (Module.kestanPage) Module.kestanPage.row(slot, UTF8ToString(text));
});
EM_JS(void, PageRowsDone, (), {
    if (Module.kestanPage) Module.kestanPage.rowsDone();
});
EM_JS(void, PageEnded, (), {
    if (Module.kestanPage) Module.kestanPage.ended();
});
// EM_ASYNC_JS suspends the C++ caller until the page's promise settles; a truthy answer gives 1,
// and a missing page gives 0, which AskYesNo reads as No.
EM_ASYNC_JS(int, PageAsk, (const char* text, const char* title), {
    if (!Module.kestanPage) return 0;
    return (await Module.kestanPage.ask(UTF8ToString(text), UTF8ToString(title))) ? 1 : 0;
});

}  // namespace

void WebUiServices::RequestEnd() { PageEnded(); }

void WebUiServices::OnEvent(const CoreEvent& event)
{
    std::visit(
        [](const auto& e) {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, event::Progress>) {
                PageProgress(e.done, e.total);
            } else if constexpr (std::is_same_v<E, event::CycleEnded>) {
                // The text is kept in a local string until PageState returns, because PageState
                // reads it through UTF8ToString during the call.
                const std::string text = e.result == CycleResult::Done
                                             ? std::string("done")
                                             : std::string("failed: ") + DescribeCycleResult(e.result).meaning;
                PageState(text.c_str());
            } else if (const char* words = StepWords<E>()) {
                PageState(words);
            }
        },
        event);
}

bool WebUiServices::AskYesNo(const char* text, const char* title) { return PageAsk(text, title) != 0; }

void ShowRowsOnPage()
{
    TheStatusLog().ReadRows([](int slot, const char* text) { PageRow(slot, text); });
    // Runs once after ReadRows, even when no row was reported.
    PageRowsDone();
}

}  // namespace kestan::web
