#include "EncoderError.h"

#include <cstring>
#include <string>

namespace encoder {

namespace {

struct ErrorEntry {
    ErrorCode Code;
    std::string_view Text;
};

constexpr ErrorEntry Entries[] = {
    {ErrNone, "没有错误"},
    {ErrInvalidHandle, "驱动句柄无效：接口未加载或已卸载"},
    {ErrBadArgument, "参数无效：卡数据指针为空"},
    {ErrBadPortName, "串口名无效：应为 COM1、COM2 等，或以 / 开头的设备路径"},
    {ErrBadSector, "扇区号无效：应为 0 到 15"},
    {ErrPortNotFound, "找不到串口"},
    {ErrPortBusy, "串口已被占用"},
    {ErrPortSetup, "无法打开或设置串口"},
    {ErrNotAnswering, "发卡器无应答"},
    {ErrDisconnected, "与发卡器的连接已断开"},
    {ErrBadReply, "发卡器应答无效"},
    {ErrNoCard, "发卡器上没有卡"},
    {ErrCardRemoved, "操作过程中卡被移走"},
    {ErrWriteNotConfirmed, "写卡未确认：读回的数据与写入的不一致"},
    {ErrCardFault, "卡片读写错误"},
    {ErrInternal, "接口内部错误"},
    {ErrBadDate, "卡片日期无效：有效期须在 2000-01-01 00:00 到 2099-12-31 23:59 之间"},
};

} // namespace

EncoderError::EncoderError(ErrorCode code) : std::runtime_error(std::string(ErrorText(code))), code_(code) {}

std::string_view ErrorText(int32_t code) {
    for (const auto& e : Entries)
        if (e.Code == code)
            return e.Text;
    return "未知错误";
}

void CopyText(std::string_view text, char* buffer, int32_t capacity) {
    if (!buffer || capacity < 0)
        return;
    size_t n = text.size();
    if (n > static_cast<size_t>(capacity)) {
        n = static_cast<size_t>(capacity);
        // Back up over continuation bytes to the start of the cut character.
        while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80)
            --n;
    }
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
}

} // namespace encoder
