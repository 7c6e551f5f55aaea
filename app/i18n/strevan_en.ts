<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="zh_CN">
<context>
    <name>DataDirectory</name>
    <message>
        <source>无法使用数据目录 %1：%2</source>
        <translation>Cannot use the data directory %1: %2</translation>
    </message>
    <message>
        <source>

请管理员把用户 %1 加入组 %2（sudo adduser %1 %2），然后重新登录。</source>
        <translation>

Ask the administrator to add the user %1 to the group %2 (sudo adduser %1 %2), then log in again.</translation>
    </message>
    <message>
        <source>提示</source>
        <translation>Notice</translation>
    </message>
</context>
<context>
    <name>InterfaceKind</name>
    <message>
        <source>门锁接口监听服务器已经启动...</source>
        <translation>Door-lock interface listener started...</translation>
    </message>
    <message>
        <source>公安接口监听服务器已经启动...</source>
        <translation>Police interface listener started...</translation>
    </message>
    <message>
        <source>会员卡接口监听服务器已经启动...</source>
        <translation>Member-card interface listener started...</translation>
    </message>
    <message>
        <source>手牌接口监听服务器已经启动...</source>
        <translation>Hand-tag interface listener started...</translation>
    </message>
    <message>
        <source>TavrinQelos门锁接口</source>
        <translation>TavrinQelos Door-Lock Interface</translation>
    </message>
    <message>
        <source>TavrinQelos公安接口</source>
        <translation>TavrinQelos Police Interface</translation>
    </message>
    <message>
        <source>TavrinQelos会员卡接口</source>
        <translation>TavrinQelos Member-Card Interface</translation>
    </message>
    <message>
        <source>TavrinQelos手牌接口</source>
        <translation>TavrinQelos Hand-Tag Interface</translation>
    </message>
    <message>
        <source>关于 TavrinQelos门锁接口</source>
        <translation>About TavrinQelos Door-Lock Interface</translation>
    </message>
    <message>
        <source>关于 TavrinQelos公安接口</source>
        <translation>About TavrinQelos Police Interface</translation>
    </message>
    <message>
        <source>关于 TavrinQelos会员卡接口</source>
        <translation>About TavrinQelos Member-Card Interface</translation>
    </message>
    <message>
        <source>关于 TavrinQelos手牌接口</source>
        <translation>About TavrinQelos Hand-Tag Interface</translation>
    </message>
    <message>
        <source>接口监听服务器已经停止。</source>
        <translation>Interface listener stopped.</translation>
    </message>
</context>
<context>
    <name>MessageBox</name>
    <message>
        <source>确定</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>是(&amp;Y)</source>
        <translation>&amp;Yes</translation>
    </message>
    <message>
        <source>否(&amp;N)</source>
        <translation>&amp;No</translation>
    </message>
</context>
<context>
    <name>TAboutForm</name>
    <message>
        <source>关于...</source>
        <translation>About...</translation>
    </message>
    <message>
        <source>确定(&amp;O)</source>
        <translation>&amp;OK</translation>
    </message>
    <message>
        <source>版本 %1</source>
        <translation>Version %1</translation>
    </message>
    <message>
        <source>版权所有 (C) 2026 Strevan 开发组</source>
        <translation>Copyright (C) 2026 the Strevan developers</translation>
    </message>
    <message>
        <source>Strevan 开发组</source>
        <translation>The Strevan developers</translation>
    </message>
</context>
<context>
    <name>TCardRecordsForm</name>
    <message>
        <source>卡片记录</source>
        <translation>Card records</translation>
    </message>
    <message>
        <source>房号:</source>
        <translation>Room:</translation>
    </message>
    <message>
        <source>日期:</source>
        <translation>Dates:</translation>
    </message>
    <message>
        <source>到</source>
        <translation>to</translation>
    </message>
    <message>
        <source>操作:</source>
        <translation>Operation:</translation>
    </message>
    <message>
        <source>结果:</source>
        <translation>Result:</translation>
    </message>
    <message>
        <source>查询</source>
        <translation>Search</translation>
    </message>
    <message>
        <source>时间</source>
        <translation>Time</translation>
    </message>
    <message>
        <source>工作站</source>
        <translation>Workstation</translation>
    </message>
    <message>
        <source>发卡器</source>
        <translation>Encoder</translation>
    </message>
    <message>
        <source>接口</source>
        <translation>Interface</translation>
    </message>
    <message>
        <source>来源地址</source>
        <translation>Peer</translation>
    </message>
    <message>
        <source>操作</source>
        <translation>Operation</translation>
    </message>
    <message>
        <source>房号</source>
        <translation>Room</translation>
    </message>
    <message>
        <source>卡号</source>
        <translation>Card No.</translation>
    </message>
    <message>
        <source>开始时间</source>
        <translation>Start</translation>
    </message>
    <message>
        <source>结束时间</source>
        <translation>End</translation>
    </message>
    <message>
        <source>客人姓名</source>
        <translation>Guest</translation>
    </message>
    <message>
        <source>结果</source>
        <translation>Result</translation>
    </message>
    <message>
        <source>原因</source>
        <translation>Reason</translation>
    </message>
    <message>
        <source>导出...</source>
        <translation>Export...</translation>
    </message>
    <message>
        <source>关闭</source>
        <translation>Close</translation>
    </message>
    <message>
        <source>全部</source>
        <translation>All</translation>
    </message>
    <message>
        <source>新卡</source>
        <translation>New card</translation>
    </message>
    <message>
        <source>复制卡</source>
        <translation>Copy card</translation>
    </message>
    <message>
        <source>读卡</source>
        <translation>Read card</translation>
    </message>
    <message>
        <source>注销卡</source>
        <translation>Erase card</translation>
    </message>
    <message>
        <source>成功</source>
        <translation>Succeeded</translation>
    </message>
    <message>
        <source>失败</source>
        <translation>Failed</translation>
    </message>
    <message>
        <source>只显示最新的 %1 条记录</source>
        <translation>Only the newest %1 records shown</translation>
    </message>
    <message>
        <source>共 %1 条记录</source>
        <translation>%1 records</translation>
    </message>
    <message>
        <source>导出卡片记录</source>
        <translation>Export card records</translation>
    </message>
    <message>
        <source>CSV 文件 (*.csv)</source>
        <translation>CSV files (*.csv)</translation>
    </message>
    <message>
        <source>无法导出到 %1：%2</source>
        <translation>Cannot export to %1: %2</translation>
    </message>
    <message>
        <source>提示</source>
        <translation>Notice</translation>
    </message>
    <message>
        <source>已导出 %1 条记录到 %2</source>
        <translation>Exported %1 records to %2</translation>
    </message>
</context>
<context>
    <name>TChangePasswordForm</name>
    <message>
        <source>更改管理员密码</source>
        <translation>Change Administrator Password</translation>
    </message>
    <message>
        <source>新密码：</source>
        <translation>New password:</translation>
    </message>
    <message>
        <source>新密码确认：</source>
        <translation>Confirm:</translation>
    </message>
    <message>
        <source>确定</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>您两次输入的密码不一致，请重新输入！</source>
        <translation>The two passwords differ. Please enter them again!</translation>
    </message>
    <message>
        <source>提示</source>
        <translation>Notice</translation>
    </message>
    <message>
        <source>管理员密码更改成功！</source>
        <translation>The administrator password has been changed!</translation>
    </message>
    <message>
        <source>设置管理员密码</source>
        <translation>Set the administrator password</translation>
    </message>
</context>
<context>
    <name>TCheckPasswordForm</name>
    <message>
        <source>请输入管理员密码</source>
        <translation>Administrator Password</translation>
    </message>
    <message>
        <source>密码：</source>
        <translation>Password:</translation>
    </message>
    <message>
        <source>确定</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>密码错误 ！</source>
        <translation>Wrong password!</translation>
    </message>
    <message>
        <source>提示</source>
        <translation>Notice</translation>
    </message>
</context>
<context>
    <name>TDoorlockTestForm</name>
    <message>
        <source>测试</source>
        <translation>Test</translation>
    </message>
    <message>
        <source>打开串口</source>
        <translation>Open Port</translation>
    </message>
    <message>
        <source>Beep</source>
        <translation>Beep</translation>
    </message>
    <message>
        <source>关闭串口</source>
        <translation>Close Port</translation>
    </message>
    <message>
        <source>楼号:</source>
        <translation>Building:</translation>
    </message>
    <message>
        <source>楼层:</source>
        <translation>Floor:</translation>
    </message>
    <message>
        <source>房号:</source>
        <translation>Room:</translation>
    </message>
    <message>
        <source>起始时间：</source>
        <translation>Valid from:</translation>
    </message>
    <message>
        <source>到</source>
        <translation>to</translation>
    </message>
    <message>
        <source>复制</source>
        <translation>Copy</translation>
    </message>
    <message>
        <source>写卡</source>
        <translation>Write Card</translation>
    </message>
    <message>
        <source>卡号</source>
        <translation>Card No.</translation>
    </message>
    <message>
        <source>读卡</source>
        <translation>Read Card</translation>
    </message>
    <message>
        <source>销卡</source>
        <translation>Erase Card</translation>
    </message>
    <message>
        <source>发卡器：</source>
        <translation>Encoder:</translation>
    </message>
</context>
<context>
    <name>THandTestForm</name>
    <message>
        <source>测试</source>
        <translation>Test</translation>
    </message>
    <message>
        <source>打开串口</source>
        <translation>Open Port</translation>
    </message>
    <message>
        <source>Beep</source>
        <translation>Beep</translation>
    </message>
    <message>
        <source>关闭串口</source>
        <translation>Close Port</translation>
    </message>
    <message>
        <source>楼号:</source>
        <translation>Building:</translation>
    </message>
    <message>
        <source>楼层:</source>
        <translation>Floor:</translation>
    </message>
    <message>
        <source>房号:</source>
        <translation>Room:</translation>
    </message>
    <message>
        <source>起始时间：</source>
        <translation>Valid from:</translation>
    </message>
    <message>
        <source>到</source>
        <translation>to</translation>
    </message>
    <message>
        <source>复制</source>
        <translation>Copy</translation>
    </message>
    <message>
        <source>写卡</source>
        <translation>Write Card</translation>
    </message>
    <message>
        <source>卡号</source>
        <translation>Card No.</translation>
    </message>
    <message>
        <source>读卡</source>
        <translation>Read Card</translation>
    </message>
    <message>
        <source>销卡</source>
        <translation>Erase Card</translation>
    </message>
</context>
<context>
    <name>TMainForm</name>
    <message>
        <source>TavrinQelos公安接口</source>
        <translation>TavrinQelos Police Interface</translation>
    </message>
    <message>
        <source>文件(&amp;F)</source>
        <translation>&amp;File</translation>
    </message>
    <message>
        <source>工具(&amp;T)</source>
        <translation>&amp;Tools</translation>
    </message>
    <message>
        <source>帮助(&amp;H)</source>
        <translation>&amp;Help</translation>
    </message>
    <message>
        <source>退出(&amp;X)</source>
        <translation>E&amp;xit</translation>
    </message>
    <message>
        <source>选项(&amp;O)...</source>
        <translation>&amp;Options...</translation>
    </message>
    <message>
        <source>更改管理员密码(&amp;C)</source>
        <translation>&amp;Change Administrator Password...</translation>
    </message>
    <message>
        <source>关于(&amp;A)...</source>
        <translation>&amp;About...</translation>
    </message>
    <message>
        <source>测试(&amp;T)</source>
        <translation>&amp;Test</translation>
    </message>
    <message>
        <source>提示</source>
        <translation>Notice</translation>
    </message>
    <message>
        <source>当前没有住客信息。</source>
        <translation>No guest information at present.</translation>
    </message>
    <message>
        <source>发卡</source>
        <translation>Issue card</translation>
    </message>
    <message>
        <source>读卡</source>
        <translation>Read card</translation>
    </message>
    <message>
        <source>注销卡</source>
        <translation>Erase card</translation>
    </message>
    <message>
        <source>无法识别的请求</source>
        <translation>Unreadable request</translation>
    </message>
    <message>
        <source>未知地址</source>
        <translation>unknown peer</translation>
    </message>
    <message>
        <source>房间 %1</source>
        <translation>room %1</translation>
    </message>
    <message>
        <source>成功</source>
        <translation>succeeded</translation>
    </message>
    <message>
        <source>失败</source>
        <translation>failed</translation>
    </message>
    <message>
        <source>未应答</source>
        <translation>not answered</translation>
    </message>
    <message>
        <source>卡号 %1</source>
        <translation>card %1</translation>
    </message>
    <message>
        <source>监听 %1</source>
        <translation>Listening on %1</translation>
    </message>
    <message>
        <source>未监听：%1</source>
        <translation>Not listening: %1</translation>
    </message>
    <message>
        <source>未监听</source>
        <translation>Not listening</translation>
    </message>
    <message>
        <source>发卡器：%1</source>
        <translation>Encoder: %1</translation>
    </message>
    <message>
        <source>发卡器：%1 已打开</source>
        <translation>Encoder: %1 open</translation>
    </message>
    <message>
        <source>发卡器：未打开</source>
        <translation>Encoder: not open</translation>
    </message>
    <message>
        <source>今日请求：%1</source>
        <translation>Requests today: %1</translation>
    </message>
    <message>
        <source>最近请求：无</source>
        <translation>Last request: none</translation>
    </message>
    <message>
        <source>最近请求：%1</source>
        <translation>Last request: %1</translation>
    </message>
    <message>
        <source>日志未写入：%1 是符号链接</source>
        <translation>Log not written: %1 is a symbolic link</translation>
    </message>
    <message>
        <source>… 另有 %1 行未显示</source>
        <translation>… %1 lines not shown</translation>
    </message>
    <message>
        <source>发卡器</source>
        <translation>Encoder</translation>
    </message>
    <message>
        <source>监听端口</source>
        <translation>Listening port</translation>
    </message>
    <message>
        <source>串口</source>
        <translation>Serial port</translation>
    </message>
    <message>
        <source>状态</source>
        <translation>State</translation>
    </message>
    <message>
        <source>今日请求</source>
        <translation>Requests today</translation>
    </message>
    <message>
        <source>未打开</source>
        <translation>Not open</translation>
    </message>
    <message>
        <source>加载失败</source>
        <translation>Could not be opened</translation>
    </message>
    <message>
        <source>已打开</source>
        <translation>Open</translation>
    </message>
    <message>
        <source>忙</source>
        <translation>Busy</translation>
    </message>
    <message>
        <source>已断开</source>
        <translation>Gone</translation>
    </message>
    <message>
        <source>%1：%2</source>
        <translation>%1: %2</translation>
    </message>
    <message>
        <source>发卡器 %1</source>
        <translation>Encoder %1</translation>
    </message>
    <message>
        <source>卡片记录(&amp;R)...</source>
        <translation>Card &amp;records...</translation>
    </message>
</context>
<context>
    <name>TMemberTestForm</name>
    <message>
        <source>测试</source>
        <translation>Test</translation>
    </message>
    <message>
        <source>打开串口</source>
        <translation>Open Port</translation>
    </message>
    <message>
        <source>Beep</source>
        <translation>Beep</translation>
    </message>
    <message>
        <source>关闭串口</source>
        <translation>Close Port</translation>
    </message>
    <message>
        <source>类型</source>
        <translation>Type</translation>
    </message>
    <message>
        <source>酒店会员卡</source>
        <translation>Hotel member card</translation>
    </message>
    <message>
        <source>Tavrin联盟卡</source>
        <translation>Tavrin alliance card</translation>
    </message>
    <message>
        <source>卡号</source>
        <translation>Card No.</translation>
    </message>
    <message>
        <source>密码:</source>
        <translation>Password:</translation>
    </message>
    <message>
        <source>读卡</source>
        <translation>Read Card</translation>
    </message>
    <message>
        <source>写卡</source>
        <translation>Write Card</translation>
    </message>
    <message>
        <source>打印卡</source>
        <translation>Print Card</translation>
    </message>
</context>
<context>
    <name>TOptionForm</name>
    <message>
        <source>Kelvra(W412V8)门锁接口配置</source>
        <translation>Kelvra (W412V8) Door-Lock Settings</translation>
    </message>
    <message>
        <source>端口：</source>
        <translation>Port:</translation>
    </message>
    <message>
        <source>扇区号：</source>
        <translation>Sector:</translation>
    </message>
    <message>
        <source>确定</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>请重新启动程序,以启用设置的参数！</source>
        <translation>Restart the program to apply the new settings!</translation>
    </message>
    <message>
        <source>提示</source>
        <translation>Notice</translation>
    </message>
    <message>
        <source>发卡器：</source>
        <translation>Encoder:</translation>
    </message>
    <message>
        <source>添加</source>
        <translation>Add</translation>
    </message>
    <message>
        <source>删除</source>
        <translation>Remove</translation>
    </message>
    <message>
        <source>名称：</source>
        <translation>Name:</translation>
    </message>
    <message>
        <source>监听端口：</source>
        <translation>Listening port:</translation>
    </message>
</context>
</TS>
