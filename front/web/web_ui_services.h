// The three services that the update logic takes from the web page. The page
// (kestan-page.js) hands the module an object `kestanPage`; each service
// calls it. The module runs without one too (under Node): the rows then go
// nowhere and every question is answered No.
#pragma once

#include "shell/ui_services.h"

namespace kestan::web {

class WebUiServices final : public UiServices {
public:
    // The rows reach the page through the status log's listener, which
    // sends them all after every change; nothing is left to mark.
    void RequestRepaint() override {}
    // Tells the page that the worker has ended (the user said No).
    void RequestEnd() override;
    // Shows the question with Yes and No buttons and waits for a click; the
    // page stays live meanwhile (ASYNCIFY).
    bool AskYesNo(const char* text, const char* title) override;
};

// Sends the log's ten rows to the page, top row first.
void ShowRowsOnPage();

}  // namespace kestan::web
