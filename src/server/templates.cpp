// What this server hands out and registers: the factory template table and
// the filter's setup data for the filter mapper.
#include <windows.h>
#include <uuids.h>

#include "baseclasses/classfactory.h"
#include "filter/soundtrans.h"
#include "page/advancedproperty.h"
#include "page/soundproperty.h"

namespace {

const AMOVIESETUP_MEDIATYPE kPinTypes[] = {{&MEDIATYPE_Audio, &MEDIASUBTYPE_PCM}};

// The mapper's pin record takes a non-const name.
wchar_t kInputName[] = L"Input";
wchar_t kOutputName[] = L"Output";

const AMOVIESETUP_PIN kPins[] = {
    {kInputName, FALSE, FALSE, FALSE, FALSE, &GUID_NULL, L"Output", 1, kPinTypes},
    {kOutputName, FALSE, TRUE, FALSE, FALSE, &GUID_NULL, L"Input", 1, kPinTypes},
};

// MERIT_DO_NOT_USE: only an application puts the filter into a graph.
const AMOVIESETUP_FILTER kFilterSetup = {&CLSID_Telmarin, L"Telmarin", MERIT_DO_NOT_USE, 2, kPins};

}  // namespace

CFactoryTemplate g_Templates[] = {
    {L"Telmarin", &CLSID_Telmarin, CSoundTrans::CreateInstance, nullptr, &kFilterSetup},
    {L"Zador Uzoriruv Property Page", &CLSID_TelmarinPropertyPage, CSoundProperty::CreateInstance, nullptr, nullptr},
    {L"Telmarin Advanced Property Page", &CLSID_TelmarinAdvancedPage, CAdvancedProperty::CreateInstance, nullptr,
     nullptr},
};
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);
