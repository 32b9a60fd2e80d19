// The three services that the update logic takes from the web page. The page
// (kestan-page.js) hands the module an object `kestanPage`; each service
// calls it. The module runs without one too (under Node): the rows then go
// nowhere and every question is answered No.
#pragma once

#include "events/core_events.h"
#include "shell/ui_services.h"

namespace kestan::web {

// The page's services, and the sink of the core's events, which feed the
// page's progress bar and its line of what the updater is doing.
class WebUiServices final : public UiServices, public EventSink {
public:
    // The rows reach the page through the status log's listener, which
    // sends them all after every change; nothing is left to mark.
    void RequestRepaint() override {}
    // Tells the page that the worker has ended (the user said No).
    void RequestEnd() override;
    // Shows the question with Yes and No buttons and waits for a click; the
    // page stays live meanwhile (ASYNCIFY).
    bool AskYesNo(const char* text, const char* title) override;
    // Progress to the page's bar; each step to its line, in words.
    void OnEvent(const CoreEvent& event) override;
};

// Sends the log's ten rows to the page, top row first.
void ShowRowsOnPage();

}  // namespace kestan::web
