// Identifiers of CorvasinRes: strings, dialog templates, controls and the icon.
#pragma once

namespace corvasinres {

// Dialog templates.
constexpr unsigned kDialogPlcPage = 106;
constexpr unsigned kDialogStatus = 5004;
constexpr unsigned kDialogCatalogPage = 5007;
constexpr unsigned kDialogFootprintPage = 5008;
constexpr unsigned kDialogPanelPage = 5009;
constexpr unsigned kDialogSelectionPage = 5010;

constexpr unsigned kIconMerge = 202;

}  // namespace corvasinres
