// The dialog templates of the program, in dialog units, and its module.
#include "resources/resources.h"

namespace resources {
namespace {

using ui::DialogItemTemplate;
using ui::DialogTemplate;
using namespace ui;

constexpr const char* kShade = "BorShade";
constexpr const char* kLook = "bordlg";
// WS_GROUP makes each such label start a new control group.
constexpr uint32_t kLabel = SS_LEFT | WS_GROUP;
constexpr uint32_t kList = CBS_DROPDOWNLIST | CBS_SORT | WS_TABSTOP;
constexpr uint32_t kButton = BS_PUSHBUTTON | WS_TABSTOP;

// Array order is creation order and tab order, so moving a row changes keyboard navigation. The
// frames share the id -1 and cannot be told apart by id. The frame at 21, 18 of 207 by 14 leaves
// one unit on each side of the edit at 22, 19 of 205 by 12.
constexpr DialogItemTemplate kSetupItems[] = {
    {-1, kShade, SHADE_GROUP, -1, -1, 249, 170},
    {500, "static", kLabel, 21, 9, 147, 8},
    {-1, kShade, SHADE_GROUP, 21, 18, 207, 14},
    {501, "edit", WS_BORDER | WS_TABSTOP | ES_UPPERCASE, 22, 19, 205, 12},
    {502, "static", kLabel, 21, 38, 72, 8},
    {503, "combobox", kList, 21, 47, 88, 48},
    {504, "static", kLabel, 139, 38, 79, 8},
    {505, "combobox", kList, 139, 47, 88, 48},
    {1, "button", BS_DEFPUSHBUTTON | WS_GROUP | WS_TABSTOP, 26, 74, 40, 14},
    {2, "button", kButton, 76, 74, 40, 14},
    {10, "button", kButton, 126, 74, 40, 14},
    {30, "button", kButton, 176, 74, 40, 14},
    {-1, kShade, SHADE_GROUP, 12, 100, 220, 55},
    {506, "static", SS_CENTER, 17, 104, 210, 8},
    {507, "static", SS_CENTER, 17, 114, 210, 8},
    {508, "static", SS_CENTER, 17, 124, 210, 8},
    {509, "static", SS_CENTER, 17, 134, 210, 8},
    {510, "static", SS_CENTER, 17, 144, 210, 8},
};

// No row has WS_TABSTOP, so this dialog offers no control to tab to.
constexpr DialogItemTemplate kProgressItems[] = {
    {-1, kShade, SHADE_GROUP, -1, -1, 171, 63},
    {511, "static", kLabel, 31, 18, 101, 8},
    {512, "static", kLabel, 31, 31, 101, 8},
};

constexpr DialogItemTemplate kFinalItems[] = {
    {-1, kShade, SHADE_GROUP, -1, -1, 171, 70},
    {514, "static", SS_CENTER | WS_GROUP, 4, 19, 160, 21},
    {1, "button", BS_DEFPUSHBUTTON | WS_GROUP | WS_TABSTOP, 66, 49, 36, 14},
};

constexpr DialogItemTemplate kHelpItems[] = {
    {-1, kShade, SHADE_GROUP, -1, -1, 256, 192},
    {513, "static", SS_LEFT, 5, 5, 242, 161},
    {1, "button", BS_DEFPUSHBUTTON | WS_TABSTOP, 108, 171, 36, 14},
};

// WS_VISIBLE is left to the single templates: progress and final show on creation, setup and help
// start hidden.
constexpr uint32_t kPopup = WS_POPUP | WS_CAPTION | DS_MODALFRAME;

// The addresses are taken before the definitions below; the header's extern declarations allow
// that and also give the constexpr objects external linkage.
const DialogTemplate* const kDialogs[] = {&kSetupDialog, &kProgressDialog, &kFinalDialog,
                                          &kHelpDialog};
const char* const kIcons[] = {"TRAVKIT_ICON"};

}  // namespace

// Sizes are in dialog units: at two pixels a unit plus a 16-pixel caption row, 246 by 167 becomes
// 492 by 350 pixels.
constexpr DialogTemplate kSetupDialog = {
    "TRAVKIT1DLG", kPopup | WS_SYSMENU, 19, 17, 246, 167, kLook, "", kSetupItems};
constexpr DialogTemplate kProgressDialog = {
    "TRAVKIT2DLG", kPopup | WS_VISIBLE, 18, 18, 168, 60, kLook, "", kProgressItems};
constexpr DialogTemplate kFinalDialog = {
    "TRAVKIT3DLG", kPopup | WS_VISIBLE, 18, 18, 168, 67, kLook, "", kFinalItems};
constexpr DialogTemplate kHelpDialog = {
    "TRAVKITHLPDLG", kPopup | WS_SYSMENU, 1, 1, 253, 190, kLook, "", kHelpItems};

const ui::Module travkit_module = {"TRAVKITW", kDialogs, kIcons};

}  // namespace resources
