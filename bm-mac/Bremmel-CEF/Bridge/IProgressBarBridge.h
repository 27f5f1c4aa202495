#pragma once

namespace bremmel
{

class IGlobalProgressBar;

// Feature 8 of a query handler: takes the dock-tile progress bar (not owned).
class IProgressBarBridge
{
public:
    virtual void setProgressBar(IGlobalProgressBar* progressBar) = 0;

protected:
    ~IProgressBarBridge() = default;
};

} // namespace bremmel
