<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN">
<context>
    <name>velmora::MainWindow</name>
    <message>
        <source>Velmora Workbench</source>
        <translation>哈布鲁克维尔莫拉工作台</translation>
    </message>
</context>
<context>
    <name>velmora::TabWidget</name>
    <message>
        <source>Close</source>
        <translation>关闭</translation>
    </message>
</context>
</TS>
