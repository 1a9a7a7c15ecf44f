<?xml version='1.0' encoding='utf-8'?>
<TS version="2.1" language="en_US">
<context>
    <name>AdminGUI</name>
    <message>
        <source>Талвекс v</source>
        <translation>Talvex v</translation>
    </message>
    <message>
        <source>СКЗИ</source>
        <translation>About</translation>
    </message>
    <message>
        <source>Список ключей</source>
        <translation>Keys</translation>
    </message>
    <message>
        <source>Хранилище сертификатов</source>
        <translation>Certificates</translation>
    </message>
    <message>
        <source>Настройки</source>
        <translation>Settings</translation>
    </message>
</context>
<context>
    <name>Application</name>
    <message>
        <source>Ошибка</source>
        <translation>Error</translation>
    </message>
</context>
<context>
    <name>QObject</name>
    <message>
        <source>ГОСТ Р 34.10-2012 256</source>
        <translation>GOST R 34.10-2012 256</translation>
    </message>
    <message>
        <source>ГОСТ Р 34.10-2012 512</source>
        <translation>GOST R 34.10-2012 512</translation>
    </message>
    <message>
        <source>ГОСТ Р 34.11-2012 256</source>
        <translation>GOST R 34.11-2012 256</translation>
    </message>
    <message>
        <source>ГОСТ Р 34.11-2012 512</source>
        <translation>GOST R 34.11-2012 512</translation>
    </message>
    <message>
        <source>ГОСТ Р 34.12-2015 (Магма)</source>
        <translation>GOST R 34.12-2015 (Magma)</translation>
    </message>
    <message>
        <source>Личное</source>
        <translation>Personal</translation>
    </message>
    <message>
        <source>Доверенные корневые центры сертификации</source>
        <translation>Trusted Root Certification Authorities</translation>
    </message>
    <message>
        <source>Идентификатор</source>
        <translation>usi</translation>
    </message>
    <message>
        <source>Имя субъекта</source>
        <translation>Subject name</translation>
    </message>
    <message>
        <source>Имя подписанта</source>
        <translation>Issuer name</translation>
    </message>
    <message>
        <source>Область применения</source>
        <translation>Key usage</translation>
    </message>
    <message>
        <source>Расширенная область применения</source>
        <translation>Extended key usage</translation>
    </message>
    <message>
        <source>Дата и время создания</source>
        <translation>Creation time</translation>
    </message>
    <message>
        <source>Имя</source>
        <translation>Name</translation>
    </message>
    <message>
        <source>Алгоритм</source>
        <translation>Algorithm</translation>
    </message>
    <message>
        <source>Параметры</source>
        <translation>Parameters</translation>
    </message>
    <message>
        <source>Действителен до</source>
        <translation>Not after</translation>
    </message>
    <message>
        <source>Открытый ключ</source>
        <translation>Public key</translation>
    </message>
    <message>
        <source>Идентификатор ключа</source>
        <translation>Key ID</translation>
    </message>
    <message>
        <source>Версия</source>
        <translation>Version</translation>
    </message>
    <message>
        <source>Версия API</source>
        <translation>API Version</translation>
    </message>
    <message>
        <source>Версия сборки</source>
        <translation>Build version</translation>
    </message>
    <message>
        <source>Хранилище сертификатов</source>
        <translation>Certificates</translation>
    </message>
    <message>
        <source>Хранилище ключей</source>
        <translation>Keys storage</translation>
    </message>
    <message>
        <source>ПДСЧ</source>
        <translation>RNG</translation>
    </message>
    <message>
        <source>Базовые операции</source>
        <translation>Basic operations</translation>
    </message>
    <message>
        <source>ГОСТ Р 34.10-2012  ГОСТ Р 34.11-2012 256</source>
        <translation>GOST R 34.10-2012  GOST R 34.11-2012 256</translation>
    </message>
</context>
<context>
    <name>Requester</name>
    <message>
        <source>Ошибка</source>
        <translation>Error</translation>
    </message>
    <message>
        <source>Ошибка в выполнении запроса!
</source>
        <translation>Request execution error!
</translation>
    </message>
    <message>
        <source>СКЗИ отказало во входе: пользователь или процесс не найден</source>
        <translation>The crypto service refused the log-in: user or process not found</translation>
    </message>
    <message>
        <source>Ошибка в выполнении запроса!
Код ошибки: </source>
        <translation>Request execution error!
Error code: </translation>
    </message>
    <message>
        <source>Ошибка в выполнении запроса!<byte value="xd" />
Код ошибки: </source>
        <translation>Request execution error!<byte value="xd" />
Error code: </translation>
    </message>
    <message>
        <source>Данный сертификат уже присутствует в хранилище</source>
        <translation>This certificate is already in the storage</translation>
    </message>
    <message>
        <source>Новый пароль не должен совпадать со старым!</source>
        <translation>The new password must differ from the old one!</translation>
    </message>
    <message>
        <source>Лимит попыток ввода пароля был превышен!</source>
        <translation>The limit of password attempts has been exceeded!</translation>
    </message>
    <message>
        <source>Обнаружена ошибка самотестирования. Процесс СКЗИ остановлен. См. детали в лог-файле</source>
        <translation>A self-test error was found. The crypto service has been stopped. See the log file for details</translation>
    </message>
    <message>
        <source>Талвекс</source>
        <translation>Talvex</translation>
    </message>
    <message>
        <source>Время ожидания ответа истекло.<byte value="xd" />
Продолжить?</source>
        <translation>The wait for the answer has run out.<byte value="xd" />
Continue?</translation>
    </message>
    <message>
        <source>Продолжить</source>
        <translation>Continue</translation>
    </message>
    <message>
        <source>Отмена</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>Сообщение</source>
        <translation>Message</translation>
    </message>
    <message>
        <source>Процесс смены пароля ключа будет завершен без уведомления пользователя об успешности</source>
        <translation>The key password change will end without telling you whether it succeeded</translation>
    </message>
    <message>
        <source>Успешно</source>
        <translation>Success</translation>
    </message>
    <message>
        <source>Не удалось создать папку:<byte value="xd" />
</source>
        <translation>Could not create the folder:<byte value="xd" />
</translation>
    </message>
    <message>
        <source>Не удалось создать файл:<byte value="xd" />
</source>
        <translation>Could not create the file:<byte value="xd" />
</translation>
    </message>
    <message>
        <source>Не удалось удалить файл:<byte value="xd" />
</source>
        <translation>Could not delete the file:<byte value="xd" />
</translation>
    </message>
    <message>
        <source>Был введен неверный пароль. Осталось попыток:</source>
        <translation>A wrong password was entered. Attempts left:</translation>
    </message>
    <message>
        <source>Не удалось открыть файл ERROR_FILE!</source>
        <translation>Could not open the file ERROR_FILE!</translation>
    </message>
    <message>
        <source>Ошибка обработки файла!</source>
        <translation>File processing error!</translation>
    </message>
    <message>
        <source>Данный сертификат уже присутствует в хранилище:
</source>
        <translation>This certificate is already in the storage:
</translation>
    </message>
</context>
<context>
    <name>TreeWidget</name>
    <message>
        <source>Не удалось загрузить информацию</source>
        <translation>Failed to upload information</translation>
    </message>
</context>
<context>
    <name>ViewSettings</name>
    <message>
        <source>Настройки</source>
        <translation>Settings</translation>
    </message>
    <message>
        <source>Номер порта: </source>
        <translation>Port number: </translation>
    </message>
    <message>
        <source>Сохранить</source>
        <translation>Save</translation>
    </message>
    <message>
        <source>Проверить соединение</source>
        <translation>Check connection</translation>
    </message>
    <message>
        <source>По умолчанию</source>
        <translation>System default</translation>
    </message>
    <message>
        <source>Настройка соединения со СКЗИ</source>
        <translation>Connection</translation>
    </message>
    <message>
        <source>Язык</source>
        <translation>Language</translation>
    </message>
    <message>
        <source>Соединение со СКЗИ успешно установлено</source>
        <translation>Connection has been successfully established</translation>
    </message>
    <message>
        <source>Не удалось установить соединение со СКЗИ</source>
        <translation>connection failed</translation>
    </message>
</context>
</TS>