#pragma once

#include "bm-mac/Bremmel-CEF/Bridge/CQueryHandlerBase.h"
#include "bm-mac/Bremmel-CEF/Bridge/IProgressBarBridge.h"
#include "bm-mac/Bremmel-CEF/Native/IGlobalProgressBar.h"

#include <string>

namespace bremmel
{

// The bridge "dockProgressBarBridge_IPC": the page shows or hides the dock-tile bar and sets its state,
// percentage and look. Every method answers null; a missing or mistyped parameter fails the query with
// CInvalidJsonBridgeParam and leaves the bar untouched. Until the bar is handed over, requests are
// checked and otherwise ignored. UI thread only.
class CQueryHandlerProgressBar : public CQueryHandlerBase, public IProgressBarBridge
{
public:
    CQueryHandlerProgressBar();
    // `stylingSupported` answers whether the platform's bar can be styled (the bar's own static answer
    // by default).
    explicit CQueryHandlerProgressBar(bool (*stylingSupported)());
    ~CQueryHandlerProgressBar() override;

    Poco::Any GetFeatureIface(FeatureInterfaceId id) override;
    // Not owned; null means there is no bar.
    void setProgressBar(IGlobalProgressBar* progressBar) override;

    // {"visible": boolean}
    Json::Value setVisible(const Json::Value& parameters);
    // {"state": "normal" | "error" | "pause"}
    Json::Value setState(const Json::Value& parameters);
    // {"percentTransferred": unsigned integer}; values above 100 are the bar's to judge.
    Json::Value setProgress(const Json::Value& parameters);
    // {"frame": {"lineWidthPx", "rounded", "color"}, "stateColors": {<state name>: colour}}, both
    // optional: the bar's current style with the given members replaced, set in one call. A colour is
    // {"r", "g", "b"}, an integer 0xRRGGBB or a text "#RRGGBB".
    Json::Value setStyle(const Json::Value& parameters);

    // "normal" 1, "error" 2, "pause" 3; any other text 0.
    static IGlobalProgressBar::State jsStateToPb(const std::string& name);

private:
    IGlobalProgressBar* m_progressBar = nullptr;
    bool (*m_stylingSupported)();
};

} // namespace bremmel
