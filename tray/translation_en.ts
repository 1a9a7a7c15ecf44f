<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US" sourcelanguage="ru_RU">
<context>
    <name>TrayGUI</name>
    <message>
        <source>Порт %1 занят программой учётной записи %2 (uid %3).</source>
        <translation>port %1 is held by a program of account %2 (uid %3).</translation>
    </message>
    <message>
        <source>Каждой учётной записи нужен свой порт: выберите другой командой «Talvex create-config --port=N» или ключом common.server_port.</source>
        <translation>Each account's service needs a port of its own: choose another with “Talvex create-config --port=N” or the configuration key common.server_port.</translation>
    </message>
    <message>
        <source>Талвекс уже запущен: его меню здесь, в области уведомлений.</source>
        <translation>Talvex runs already: its menu is here, in the notification area.</translation>
    </message>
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
    <message>
        <source>Талвекс</source>
        <translation>Talvex</translation>
    </message>
    <message>
        <source>Талвекс: служба работает</source>
        <translation>Talvex: the service is running</translation>
    </message>
    <message>
        <source>Талвекс: служба остановлена</source>
        <translation>Talvex: the service is stopped</translation>
    </message>
    <message>
        <source>Не удалось запустить службу Талвекс: программа %1 не найдена или не запускается.</source>
        <translation>The Talvex service could not be started: the program %1 is missing or cannot be run.</translation>
    </message>
    <message>
        <source>Служба Талвекс завершилась.</source>
        <translation>The Talvex service has ended.</translation>
    </message>
    <message>
        <source>Служба Талвекс завершена сигналом %1.</source>
        <translation>The Talvex service was ended by signal %1.</translation>
    </message>
    <message>
        <source>Служба Талвекс завершилась с кодом %1.</source>
        <translation>The Talvex service has ended with code %1.</translation>
    </message>
    <message>
        <source>Нарушена целостность файлов службы.</source>
        <translation>The service&apos;s files have been tampered with.</translation>
    </message>
    <message>
        <source>Самотестирование не пройдено.</source>
        <translation>A self-test has failed.</translation>
    </message>
    <message>
        <source>Порт службы занят другой программой или недоступен.</source>
        <translation>The service&apos;s port is taken by another program or cannot be used.</translation>
    </message>
    <message>
        <source>Служба не смогла записать свои файлы в папку ~/.Talvex.</source>
        <translation>The service could not write its files in the folder ~/.Talvex.</translation>
    </message>
    <message>
        <source>Служба не смогла открыть своё окно на рабочем столе.</source>
        <translation>The service could not open its window on the desktop.</translation>
    </message>
    <message>
        <source>Служба сообщила об ошибке. Подробности в журнале (меню «Открыть LOG»).</source>
        <translation>The service reported an error. The details are in its log (menu “Open LOG”).</translation>
    </message>
    <message>
        <source>Служба Талвекс остановилась сама: истекли 24 часа её работы.</source>
        <translation>The Talvex service stopped by itself: it had run for 24 hours.</translation>
    </message>
    <message>
        <source>Служба Талвекс остановилась сама: часы компьютера переведены назад.</source>
        <translation>The Talvex service stopped by itself: the computer's clock was set back.</translation>
    </message>
    <message>
        <source>Служба запущена снова; программам нужно войти заново.</source>
        <translation>The service has been started again; programs need to log in again.</translation>
    </message>
    <message>
        <source>Она останавливалась так слишком часто и больше не запускается сама: запустите её из меню.</source>
        <translation>It stopped so too often and is no longer started by itself: start it from the menu.</translation>
    </message>
</context>
</TS>
