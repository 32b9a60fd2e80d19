/*
 * Forwards each service to the one installed UiServices; with none installed, repaint and end do
 * nothing and AskYesNo returns false.
 */
#include "shell/ui_services.h"

namespace kestan {
namespace {

UiServices* installedUi = nullptr;

}  // namespace

void InstallUiServices(UiServices* services) { installedUi = services; }

void RequestRepaint()
{
    if (installedUi) installedUi->RequestRepaint();
}

void RequestEnd()
{
    if (installedUi) installedUi->RequestEnd();
}

bool AskYesNo(const char* text, const char* title) { return installedUi && installedUi->AskYesNo(text, title); }

}  // namespace kestan
