<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US" sourcelanguage="ru_RU">
<context>
    <name>TrayGUI</name>
    <message>
        <source>Запустить</source>
        <translation>Start</translation>
    </message>
    <message>
        <source>Остановить</source>
        <translation>Stop</translation>
    </message>
    <message>
        <source>Управление</source>
        <translation>Admin Panel</translation>
    </message>
    <message>
        <source>Открыть LOG</source>
        <translation>Open LOG</translation>
    </message>
    <message>
        <source>Показать терминал</source>
        <translation>Show Terminal</translation>
    </message>
    <message>
        <source>Выход</source>
        <translation>Exit</translation>
    </message>
</context>
</TS>
