#include "server/RequestActivityUnit.h"

#include <exception>

#include "platform/text/TextUtils.h"
#include "platform/xml/XmlDocument.h"

namespace {

// The first child of node with the name; a null node when none.
platform::TXmlNode Child(const platform::TXmlNode& node, const std::string& name) {
    for (std::size_t i = 0; i < node.ElementCount(); ++i)
        if (node.Element(i).Name() == name)
            return node.Element(i);
    return {};
}

void DescribeOrder(TRequestActivity& activity, const std::string& requestText) {
    platform::TXmlDocument document;
    document.LoadFromString(requestText);
    const platform::TXmlNode root = document.Root();
    activity.Operation = platform::Trim(root.AttributeByName("type"));
    // Building, floor and room, as the record store names the room.
    if (activity.Operation == "IssueCard" && root.HasElement(4))
        activity.Room = root.Element(2).Value() + root.Element(3).Value() + root.Element(4).Value();
}

void DescribeAnswer(TRequestActivity& activity, const std::string& answer) {
    platform::TXmlDocument document;
    document.LoadFromString(answer);
    const platform::TXmlNode root = document.Root();
    const platform::TXmlNode code = Child(root, "ResultCode");
    // The police answer carries no result code: an answer is its success.
    if (!code.IsNull() && platform::Trim(code.Value()) != "200") {
        activity.Result = TRequestResult::Failed;
        if (activity.ErrorText.empty())
            activity.ErrorText = platform::Trim(Child(root, "ResultMessage").Value());
        return;
    }
    const platform::TXmlNode cardNo = Child(root, "CardNo");
    if (!cardNo.IsNull()) {
        const std::string text = platform::Trim(cardNo.Value());
        if (!text.empty() && text != "0")
            activity.CardNo = platform::StrToInt64(text);
    }
}

} // namespace

void DescribeRequest(TRequestActivity& activity, const std::string& requestText,
                     const std::optional<std::string>& answer) {
    try {
        DescribeOrder(activity, requestText);
    } catch (const std::exception&) {
        // The handler has said why; the line shows what is known.
    }
    if (!answer) {
        activity.Result = TRequestResult::NoAnswer;
        return;
    }
    activity.Result = TRequestResult::Succeeded;
    try {
        DescribeAnswer(activity, *answer);
    } catch (const std::exception&) {
        // An answer went out; its text is the handler's business.
    }
}
