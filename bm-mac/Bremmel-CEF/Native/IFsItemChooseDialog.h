#pragma once

#include <string>
#include <vector>

namespace bremmel
{

// What the folder and file choosers share; their common virtual base.
class IFsItemChooseDialog
{
public:
    virtual ~IFsItemChooseDialog() = default;
    virtual void setTitle(const std::string& title) = 0;
    // Lets the user choose and appends one file URL (percent-encoded, UTF-8) a chosen item to
    // `fileUrls`, in the order chosen. Answers false, and leaves `fileUrls` as it was, when the
    // user chose nothing or the chooser failed.
    virtual bool showModal(std::vector<std::string>& fileUrls) = 0;
};

} // namespace bremmel
