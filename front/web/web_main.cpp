// The core behind the web page: the browser clock, the Web Serial adapter
// and the page's services are installed once when the module starts; the
// page then runs the update worker (kestan_run) and reads the firmware list
// of the data set in use (kestan_firmware_list). A data set that the user
// picks (web_dataset.h) is taken into use between devices.

#include <emscripten.h>

#include <cstdio>
#include <string>

#include "kestan_version.h"
#include "control/core_seams.h"
#include "control/update_worker.h"
#include "data/catalogue.h"
#include "front/web/web_dataset.h"
#include "front/web/web_ui_services.h"
#include "link/adapter.h"
#include "os/web/browser_clock.h"
#include "os/web/web_serial_adapter.h"
#include "shell/status_log.h"

namespace kestan::web {
namespace {

// "NAME ver. 03.12": byte 1 of the version, then byte 0, as the Windows
// program's About list and kestan-cli --list show it.
constexpr char kFirmwareEntryFormat[] = "%s ver. %02X.%02X";
constexpr std::size_t kEntryBytes = 260;  // catalogue names are at most 248 characters

os::BrowserClock theClock;
os::WebSerialAdapter theAdapter;
WebUiServices theServices;

}  // namespace
}  // namespace kestan::web

extern "C" {

// Runs the update worker until the user declines another device; returns 0.
// The page calls it asynchronously: every wait inside gives the page back.
EMSCRIPTEN_KEEPALIVE int kestan_run() { return kestan::UpdateWorker(); }

// Every image of the data set in use with its display version, one a line,
// in catalogue slot order.
EMSCRIPTEN_KEEPALIVE const char* kestan_firmware_list()
{
    static std::string list;
    list.clear();
    for (const kestan::CatalogueEntry& slot : kestan::web::DataSetInUse().catalogue->slots) {
        if (!slot.name) continue;
        char entry[kestan::web::kEntryBytes];
        std::snprintf(entry, sizeof entry, kestan::web::kFirmwareEntryFormat, slot.name, slot.version[1],
                      slot.version[0]);
        list += entry;
        list += '\n';
    }
    return list.c_str();
}

// As the programs name themselves.
EMSCRIPTEN_KEEPALIVE const char* kestan_version() { return KESTAN_VERSION_LINE; }

}  // extern "C"

int main()
{
    using namespace kestan;
    // For the life of the page: main returns, and the worker runs on when
    // the user has chosen a port.
    static InstalledSeams seams({&web::theAdapter, &web::theClock, &web::theServices, &web::theServices});
    UseDataSet(&web::DataSetInUse());
    // A cycle begins with an empty log, before it opens the adapter or reads
    // anything of the data set: a set chosen meanwhile is taken then. While
    // the port is closed no cycle is under way, and it is taken at once.
    web::SetIdleTest([] { return !web::theAdapter.IsOpen(); });
    TheStatusLog().SetListener([](StatusLog::Change change, const char*) {
        if (change == StatusLog::Change::Cleared) web::TakeChosenDataSet();
        web::ShowRowsOnPage();
    });
    ClearLog();
    return 0;
}
