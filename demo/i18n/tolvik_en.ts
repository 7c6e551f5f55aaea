<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="zh_CN">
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
    <name>TForm1</name>
    <message>
        <source>K58卡操作演示程序</source>
        <translation>K58 Card Demo</translation>
    </message>
    <message>
        <source>串口名：</source>
        <translation>Serial port:</translation>
    </message>
    <message>
        <source>加载接口</source>
        <translation>Load Driver</translation>
    </message>
    <message>
        <source>卸载接口</source>
        <translation>Unload Driver</translation>
    </message>
    <message>
        <source>读卡</source>
        <translation>Read Card</translation>
    </message>
    <message>
        <source>制宾客卡</source>
        <translation>Write Guest Card</translation>
    </message>
    <message>
        <source>清除卡内容</source>
        <translation>Clear Card</translation>
    </message>
    <message>
        <source>读卡数据</source>
        <translation>Card Read</translation>
    </message>
    <message>
        <source>卡类型：</source>
        <translation>Card type:</translation>
    </message>
    <message>
        <source>楼栋编号：</source>
        <translation>Building:</translation>
    </message>
    <message>
        <source>楼层编号：</source>
        <translation>Floor:</translation>
    </message>
    <message>
        <source>客房编号：</source>
        <translation>Room:</translation>
    </message>
    <message>
        <source>起始时间：</source>
        <translation>Start:</translation>
    </message>
    <message>
        <source>一分钟内序号：</source>
        <translation>Seq. in minute:</translation>
    </message>
    <message>
        <source>结束时间：</source>
        <translation>End:</translation>
    </message>
    <message>
        <source>是否挂失</source>
        <translation>Reported lost</translation>
    </message>
    <message>
        <source>写卡数据</source>
        <translation>Card to Write</translation>
    </message>
    <message>
        <source>信息</source>
        <translation>Information</translation>
    </message>
    <message>
        <source>错误</source>
        <translation>Error</translation>
    </message>
    <message>
        <source>宾客卡</source>
        <translation>Guest card</translation>
    </message>
    <message>
        <source>非宾客卡</source>
        <translation>Not a guest card</translation>
    </message>
    <message>
        <source>读卡成功</source>
        <translation>Card read</translation>
    </message>
    <message>
        <source>制宾客卡成功</source>
        <translation>Guest card written</translation>
    </message>
    <message>
        <source>清除卡内容成功</source>
        <translation>Card cleared</translation>
    </message>
    <message>
        <source>加载接口失败</source>
        <translation>Could not load the driver</translation>
    </message>
    <message>
        <source>加载接口成功</source>
        <translation>Driver loaded</translation>
    </message>
    <message>
        <source>卸载接口成功</source>
        <translation>Driver unloaded</translation>
    </message>
</context>
</TS>
