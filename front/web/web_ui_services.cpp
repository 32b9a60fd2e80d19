#include "front/web/web_ui_services.h"

#include <emscripten.h>

#include "shell/status_log.h"

namespace kestan::web {
namespace {

EM_JS(void, PageRow, (int slot, const char* text), {
    if (Module.kestanPage) Module.kestanPage.row(slot, UTF8ToString(text));
});
EM_JS(void, PageRowsDone, (), {
    if (Module.kestanPage) Module.kestanPage.rowsDone();
});
EM_JS(void, PageEnded, (), {
    if (Module.kestanPage) Module.kestanPage.ended();
});
EM_ASYNC_JS(int, PageAsk, (const char* text, const char* title), {
    if (!Module.kestanPage) return 0;
    return (await Module.kestanPage.ask(UTF8ToString(text), UTF8ToString(title))) ? 1 : 0;
});

}  // namespace

void WebUiServices::RequestEnd() { PageEnded(); }

bool WebUiServices::AskYesNo(const char* text, const char* title) { return PageAsk(text, title) != 0; }

void ShowRowsOnPage()
{
    TheStatusLog().ReadRows([](int slot, const char* text) { PageRow(slot, text); });
    PageRowsDone();
}

}  // namespace kestan::web
