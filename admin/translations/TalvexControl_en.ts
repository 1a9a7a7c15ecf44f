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
        <source>ГОСТ Р 34.10-2012 с ГОСТ Р 34.11-2012 (256)</source>
        <translation>GOST R 34.10-2012 with GOST R 34.11-2012 (256)</translation>
    </message>
    <message>
        <source>Цифровая подпись</source>
        <translation>Digital signature</translation>
    </message>
    <message>
        <source>Неотрекаемость</source>
        <translation>Content commitment</translation>
    </message>
    <message>
        <source>Шифрование ключей</source>
        <translation>Key encipherment</translation>
    </message>
    <message>
        <source>Шифрование данных</source>
        <translation>Data encipherment</translation>
    </message>
    <message>
        <source>Согласование ключей</source>
        <translation>Key agreement</translation>
    </message>
    <message>
        <source>Подписание сертификатов</source>
        <translation>Certificate signing</translation>
    </message>
    <message>
        <source>Подписание списков отзыва</source>
        <translation>CRL signing</translation>
    </message>
    <message>
        <source>Только шифрование</source>
        <translation>Encipher only</translation>
    </message>
    <message>
        <source>Только расшифрование</source>
        <translation>Decipher only</translation>
    </message>
    <message>
        <source>Без ограничений</source>
        <translation>No constraints</translation>
    </message>
    <message>
        <source>Проверка подлинности сервера</source>
        <translation>Server authentication</translation>
    </message>
    <message>
        <source>Проверка подлинности клиента</source>
        <translation>Client authentication</translation>
    </message>
    <message>
        <source>Подписание кода</source>
        <translation>Code signing</translation>
    </message>
    <message>
        <source>Защищённая электронная почта</source>
        <translation>Secure email</translation>
    </message>
    <message>
        <source>Конечная система IPsec</source>
        <translation>IPsec end system</translation>
    </message>
    <message>
        <source>Туннель IPsec</source>
        <translation>IPsec tunnel</translation>
    </message>
    <message>
        <source>Пользователь IPsec</source>
        <translation>IPsec user</translation>
    </message>
    <message>
        <source>Штамп времени</source>
        <translation>Time stamping</translation>
    </message>
    <message>
        <source>Подписание ответов OCSP</source>
        <translation>OCSP signing</translation>
    </message>
    <message>
        <source>Не указана</source>
        <translation>Unspecified</translation>
    </message>
    <message>
        <source>Компрометация ключа</source>
        <translation>Key compromise</translation>
    </message>
    <message>
        <source>Компрометация центра сертификации</source>
        <translation>CA compromise</translation>
    </message>
    <message>
        <source>Изменение сведений о владельце</source>
        <translation>Affiliation changed</translation>
    </message>
    <message>
        <source>Сертификат заменён</source>
        <translation>Superseded</translation>
    </message>
    <message>
        <source>Прекращение деятельности</source>
        <translation>Cessation of operation</translation>
    </message>
    <message>
        <source>Приостановление действия</source>
        <translation>Certificate hold</translation>
    </message>
    <message>
        <source>Исключение из списка отзыва</source>
        <translation>Remove from CRL</translation>
    </message>
    <message>
        <source>Отзыв полномочий</source>
        <translation>Privilege withdrawn</translation>
    </message>
    <message>
        <source>Компрометация центра атрибутов</source>
        <translation>AA compromise</translation>
    </message>
</context>
<context>
    <name>Requester</name>
    <message>
        <source>Ничего не отправлено: это не СКЗИ вашей учётной записи.</source>
        <translation>Nothing was sent: this is not your account's service.</translation>
    </message>
    <message>
        <source>Порт %1 занят программой учётной записи %2 (uid %3).</source>
        <translation>port %1 is held by a program of account %2 (uid %3)</translation>
    </message>
    <message>
        <source>Порт %1 занят вашим процессом %2, и это не СКЗИ.</source>
        <translation>port %1 is held by process %2 of yours, which is not the service</translation>
    </message>
    <message>
        <source>Порт %1 занят вашим процессом, и это не СКЗИ.</source>
        <translation>port %1 is held by a process of yours, which is not the service</translation>
    </message>
    <message>
        <source>Ответ на вход не похож на ответ СКЗИ: вход не выполнен.</source>
        <translation>The answer to the log-in is not the service's answer: not logged in.</translation>
    </message>
    <message>
        <source>Окно СКЗИ закрыто без ввода: запрос не выполнен.</source>
        <translation>The service's window was closed without input: the request was not done.</translation>
    </message>
    <message>
        <source>Окно СКЗИ не открылось: запрос не выполнен.</source>
        <translation>The service's window did not open: the request was not done.</translation>
    </message>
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
        <source>Процесс смены пароля ключа будет завершён без уведомления пользователя об успешности</source>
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
        <source>Был введён неверный пароль. Осталось попыток:</source>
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
    <message>
        <source>СКЗИ не ответило на запрос за отведённое время.</source>
        <translation>The service did not answer the request in time.</translation>
    </message>
    <message>
        <source>СКЗИ не ответило на запрос за отведённое время. Соединение с СКЗИ прервано: подключитесь к нему снова на странице «Настройки».</source>
        <translation>The service did not answer the request in time. The connection to the service is lost: connect to it again on the "Settings" page.</translation>
    </message>
    <message>
        <source>Для этого действия нужны права администратора, но получить их не удалось: программа повышения прав не запустилась или в правах отказано. Выполните эту команду в оболочке администратора (root), например после «su -» или «sudo -i»:</source>
        <translation>This action needs administrator rights, and they could not be obtained: the elevation program did not run or the rights were refused. Run this command in a root shell, for example after “su -” or “sudo -i”:</translation>
    </message>
    <message>
        <source>Данный сертификат уже присутствует в хранилище.</source>
        <translation>This certificate is already in the storage.</translation>
    </message>
    <message>
        <source>Самоподписанный сертификат можно добавить только в хранилище доверенных корневых сертификатов (TrustedCA), а не в хранилище личных сертификатов.</source>
        <translation>A self-signed certificate can only be added to the trusted root certificates storage (TrustedCA), not to the personal certificates storage.</translation>
    </message>
    <message>
        <source>Файл не того типа: его не удалось прочитать как сертификат или список отзыва сертификатов в формате DER или PEM.</source>
        <translation>Wrong file type: the file could not be read as a certificate or a certificate revocation list in DER or PEM form.</translation>
    </message>
    <message>
        <source>Срок действия сертификата истёк.</source>
        <translation>The certificate has expired.</translation>
    </message>
    <message>
        <source>Код ошибки: </source>
        <translation>Error code: </translation>
    </message>
    <message>
        <source>Не удалось прочитать файл PEM: его содержимое повреждено или не поддерживается.</source>
        <translation>The PEM file could not be read: its content is damaged or not supported.</translation>
    </message>
    <message>
        <source>Вход в СКЗИ ещё не завершён: СКЗИ, возможно, ждёт ввода пароля в своём окне.<byte value="xd" />
Подождать ещё?</source>
        <translation>Logging in to the service has not finished yet: the service may be waiting for the password in its own window.<byte value="xd" />
Wait longer?</translation>
    </message>
    <message>
        <source>Ждать</source>
        <translation>Wait</translation>
    </message>
    <message>
        <source>Вход в СКЗИ отменён: вы не стали ждать ответа СКЗИ. Если окно ввода пароля СКЗИ ещё открыто, закройте его: пароль, введённый в нём теперь, к этому входу уже не относится.</source>
        <translation>Log-in cancelled: you chose not to wait for the service. If the service's password window is still open, close it: a password entered there now no longer counts for this log-in.</translation>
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
    <message>
        <source>Идёт вход в СКЗИ: если открыто окно ввода пароля, введите пароль.</source>
        <translation>Logging in: if a password window is open, enter the password.</translation>
    </message>
    <message>
        <source>Сеанс с СКЗИ потерян: войдите снова кнопкой «Проверить соединение».</source>
        <translation>Session with the service lost: log in again with “Check connection”.</translation>
    </message>
    <message>
        <source>СКЗИ запускается и ещё не отвечает: возможно, оно ждёт ввода пароля в своём окне. Затем проверьте соединение снова.</source>
        <translation>The service is starting and does not answer yet: it may be waiting for a password in its own window. Then test the connection again.</translation>
    </message>
    <message>
        <source>СКЗИ работает на порту %1 из своей настройки, а не на %2: укажите порт %1 и нажмите «Сохранить».</source>
        <translation>The service runs on port %1 of its configuration, not on %2: enter port %1 and press “Save”.</translation>
    </message>
    <message>
        <source>Порт %1 сохранён, соединение со СКЗИ установлено</source>
        <translation>Port %1 saved, connected to the service</translation>
    </message>
    <message>
        <source>Порт %1 сохранён, но соединиться со СКЗИ на нём не удалось</source>
        <translation>Port %1 saved, but the service could not be reached on it</translation>
    </message>
</context>
<context>
    <name>ViewKeysList</name>
    <message>
        <source>Список ключей</source>
        <translation>Keys</translation>
    </message>
    <message>
        <source>Загрузить ключи из хранилища</source>
        <translation>Load key</translation>
    </message>
    <message>
        <source>Импортировать ключ</source>
        <translation>Import key</translation>
    </message>
    <message>
        <source>Экспортировать ключ</source>
        <translation>Export key</translation>
    </message>
    <message>
        <source>Смена пароля ключа</source>
        <translation>Password change</translation>
    </message>
    <message>
        <source>Просмотр информации о ключе</source>
        <translation>Key information</translation>
    </message>
    <message>
        <source>Удалить ключ</source>
        <translation>Delete key</translation>
    </message>
    <message>
        <source>Идентификатор</source>
        <translation>usi</translation>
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
        <source>Срок действия</source>
        <translation>Not after</translation>
    </message>
    <message>
        <source>Информация о ключе</source>
        <translation>Key information</translation>
    </message>
    <message>
        <source>Информация о сертификате</source>
        <translation>Certificate information</translation>
    </message>
    <message>
        <source>Удалить</source>
        <translation>Delete</translation>
    </message>
    <message>
        <source>Необходимо выбрать ключ!</source>
        <translation>You need to choose a key!</translation>
    </message>
    <message>
        <source>Просмотр информации о ключе - </source>
        <translation>Key information - </translation>
    </message>
    <message>
        <source>Ключ </source>
        <translation>Key </translation>
    </message>
    <message>
        <source> экспортирован</source>
        <translation> exported</translation>
    </message>
    <message>
        <source>Имя ключа</source>
        <translation>Key name</translation>
    </message>
    <message>
        <source>Отмена</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source> успешно импортирован</source>
        <translation> imported</translation>
    </message>
    <message>
        <source>Пароль успешно установлен!</source>
        <translation>Password successfully set!</translation>
    </message>
    <message>
        <source>Ошибка при установке пароля!</source>
        <translation>Password set error!</translation>
    </message>
    <message>
        <source>Талвекс</source>
        <translation>Talvex</translation>
    </message>
    <message>
        <source>Удалить ключ </source>
        <translation>Delete key </translation>
    </message>
    <message>
        <source> успешно удалён!</source>
        <translation> deleted!</translation>
    </message>
</context>
<context>
    <name>ViewCertsStorage</name>
    <message>
        <source>Список сертификатов</source>
        <translation>Certificates List</translation>
    </message>
    <message>
        <source>Список запросов на сертификат</source>
        <translation>Certificate Requests List</translation>
    </message>
    <message>
        <source>Список отзыва сертификатов</source>
        <translation>Certificate Revocation List</translation>
    </message>
</context>
<context>
    <name>ViewCertsList</name>
    <message>
        <source>Сертификаты</source>
        <translation>Certificates</translation>
    </message>
    <message>
        <source>Хранилище</source>
        <translation>Storage</translation>
    </message>
    <message>
        <source>Загрузить сертификаты из хранилища</source>
        <translation>Load certificates from storage</translation>
    </message>
    <message>
        <source>Просмотр информации о сертификате</source>
        <translation>Certificate info</translation>
    </message>
    <message>
        <source>Импортировать сертификат</source>
        <translation>Import certificate</translation>
    </message>
    <message>
        <source>Экспортировать сертификат</source>
        <translation>Export certificate</translation>
    </message>
    <message>
        <source>Удалить</source>
        <translation>Delete</translation>
    </message>
    <message>
        <source>Идентификатор</source>
        <translation>usi</translation>
    </message>
    <message>
        <source>Закрытый ключ</source>
        <translation>Private key</translation>
    </message>
    <message>
        <source>Имя субъекта</source>
        <translation>Subject name</translation>
    </message>
    <message>
        <source>Имя издателя</source>
        <translation>Issuer name</translation>
    </message>
    <message>
        <source>Срок действия</source>
        <translation>Validity period</translation>
    </message>
    <message>
        <source>Информация о сертификате</source>
        <translation>Certificate info</translation>
    </message>
    <message>
        <source>Сообщение</source>
        <translation>Info</translation>
    </message>
    <message>
        <source>Сертификат не найден</source>
        <translation>Certificate not found</translation>
    </message>
    <message>
        <source>Сертификат </source>
        <translation>Certificate </translation>
    </message>
    <message>
        <source> экспортирован</source>
        <translation> exported</translation>
    </message>
    <message>
        <source>Необходимо выбрать сертификат!</source>
        <translation>You must choose certificate!</translation>
    </message>
    <message>
        <source>Талвекс</source>
        <translation>Talvex</translation>
    </message>
    <message>
        <source>Удалить сертификат </source>
        <translation>Delete certificate </translation>
    </message>
    <message>
        <source>Отмена</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>Файл является списком отзыва сертификатов (CRL), а не сертификатом. Импортируйте его на вкладке «%1».</source>
        <translation>The file is a certificate revocation list (CRL), not a certificate. Import it on the “%1” tab.</translation>
    </message>
    <message>
        <source>Не все сертификаты файла добавлены в хранилище.</source>
        <translation>Not all certificates of the file were added to the storage.</translation>
    </message>
    <message>
        <source>Блок %1 из %2 пропущен: %3</source>
        <translation>Block %1 of %2 skipped: %3</translation>
    </message>
</context>
<context>
    <name>ViewCsrsList</name>
    <message>
        <source>Двоичный файл (*.bin)</source>
        <translation>Binary (*.bin)</translation>
    </message>
    <message>
        <source>Запросы на сертификат</source>
        <translation>Certificate requests</translation>
    </message>
    <message>
        <source>Загрузить из хранилища</source>
        <translation>Load from storage</translation>
    </message>
    <message>
        <source>Создать </source>
        <translation>Create </translation>
    </message>
    <message>
        <source>Просмотр информации о сертификате</source>
        <translation>Certificate info</translation>
    </message>
    <message>
        <source>Экспортировать</source>
        <translation>Export</translation>
    </message>
    <message>
        <source>Удалить</source>
        <translation>Delete</translation>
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
        <source>Дата и время создания</source>
        <translation>Time of creation</translation>
    </message>
    <message>
        <source>Информация о запросе</source>
        <translation>Request info</translation>
    </message>
    <message>
        <source>Экспортировать запрос</source>
        <translation>Export request</translation>
    </message>
    <message>
        <source>Необходимо выбрать запрос на сертификат!</source>
        <translation>You must select certificate request!</translation>
    </message>
    <message>
        <source>Просмотр запроса на сертификат </source>
        <translation>Viewing certificate request </translation>
    </message>
    <message>
        <source>Файл </source>
        <translation>File </translation>
    </message>
    <message>
        <source> успешно сохранён!</source>
        <translation> saved!</translation>
    </message>
    <message>
        <source>Талвекс</source>
        <translation>Talvex</translation>
    </message>
    <message>
        <source>Удалить запрос на сертификат </source>
        <translation>Delete certificate request </translation>
    </message>
    <message>
        <source>Отмена</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>Запрос на сертификат </source>
        <translation>Certificate request </translation>
    </message>
    <message>
        <source> успешно удалён!</source>
        <translation> deleted!</translation>
    </message>
    <message>
        <source>Сохранить запрос?</source>
        <translation>Save the request?</translation>
    </message>
    <message>
        <source>Сохранить</source>
        <translation>Save</translation>
    </message>
</context>
<context>
    <name>ViewCrlsList</name>
    <message>
        <source>Списки отзыва сертификатов</source>
        <translation>Certificate revocation lists</translation>
    </message>
    <message>
        <source>Импортировать список</source>
        <translation>Import list</translation>
    </message>
    <message>
        <source>Экспортировать список</source>
        <translation>Export list</translation>
    </message>
    <message>
        <source>Не удалось экспортировать</source>
        <translation>Could not export</translation>
    </message>
    <message>
        <source>Список отзыва сертификатов </source>
        <translation>Certificate revocation list </translation>
    </message>
    <message>
        <source>Загрузить из хранилища</source>
        <translation>Load from storage</translation>
    </message>
    <message>
        <source>Просмотр информации</source>
        <translation>Info</translation>
    </message>
    <message>
        <source>Удалить список</source>
        <translation>Delete</translation>
    </message>
    <message>
        <source>Идентификатор</source>
        <translation>usi</translation>
    </message>
    <message>
        <source>Имя издателя</source>
        <translation>Issuer name</translation>
    </message>
    <message>
        <source>Действителен с</source>
        <translation>Not before</translation>
    </message>
    <message>
        <source>Следующее обновление</source>
        <translation>Next update</translation>
    </message>
    <message>
        <source>Информация</source>
        <translation>Info</translation>
    </message>
    <message>
        <source>Удалить</source>
        <translation>Delete</translation>
    </message>
    <message>
        <source>Сообщение</source>
        <translation>Info</translation>
    </message>
    <message>
        <source> экспортирован</source>
        <translation> exported</translation>
    </message>
    <message>
        <source>Необходимо выбрать список отозванных сертификатов!</source>
        <translation>You must to choose a list of revoked certificates!</translation>
    </message>
    <message>
        <source>Талвекс</source>
        <translation>Talvex</translation>
    </message>
    <message>
        <source>Удалить список отозванных сертификатов </source>
        <translation>Delete certificate revocation list </translation>
    </message>
    <message>
        <source>Отмена</source>
        <translation>Cancel</translation>
    </message>
</context>
<context>
    <name>DialogCreateCsrs</name>
    <message>
        <source>Создание запроса на сертификат</source>
        <translation>Create certificate request</translation>
    </message>
    <message>
        <source>ГОСТ Р 34.10-2012 256</source>
        <translation>GOST R 34.10-2012 256</translation>
    </message>
    <message>
        <source>Ключ подписи</source>
        <translation>Signature key</translation>
    </message>
    <message>
        <source>Ключ обмена</source>
        <translation>Exchange key</translation>
    </message>
    <message>
        <source>Алгоритм электронной подписи: </source>
        <translation>Signature algorithm: </translation>
    </message>
    <message>
        <source>Имя ключа: </source>
        <translation>Key name: </translation>
    </message>
    <message>
        <source>Тип ключа: </source>
        <translation>Key type: </translation>
    </message>
    <message>
        <source>&lt;b&gt;Информация о субъекте* &lt;/b&gt;</source>
        <translation>&lt;b&gt;Subject info* &lt;/b&gt;</translation>
    </message>
    <message>
        <source>Необходимо заполнить минимум одно из полей.</source>
        <translation>At least one field must be filled in.</translation>
    </message>
    <message>
        <source>Имя: </source>
        <translation>Name: </translation>
    </message>
    <message>
        <source>Страна: </source>
        <translation>Country: </translation>
    </message>
    <message>
        <source>Регион: </source>
        <translation>Area: </translation>
    </message>
    <message>
        <source>Город: </source>
        <translation>City: </translation>
    </message>
    <message>
        <source>Организация: </source>
        <translation>Organization: </translation>
    </message>
    <message>
        <source>Отдел: </source>
        <translation>Unit: </translation>
    </message>
    <message>
        <source>Email: </source>
        <translation>Email: </translation>
    </message>
    <message>
        <source>Дополнительно: </source>
        <translation>Extra: </translation>
    </message>
    <message>
        <source>Перечислите параметры в формате 'oid = значение' через ';'</source>
        <translation>List the parameters in the format 'oid = value' through ';'</translation>
    </message>
    <message>
        <source>Область применения ключа: </source>
        <translation>Key usage: </translation>
    </message>
    <message>
        <source>Расширенное использование ключа: </source>
        <translation>Extended key usage: </translation>
    </message>
    <message>
        <source>Сертификат подписанта: </source>
        <translation>Signer certificate: </translation>
    </message>
    <message>
        <source>Создать запрос</source>
        <translation>Create request</translation>
    </message>
    <message>
        <source>Отмена</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>Ошибка ввода данных</source>
        <translation>Data entry error</translation>
    </message>
    <message>
        <source>Отсутствует информация о субъекте!</source>
        <translation>There is no information about the subject!</translation>
    </message>
    <message>
        <source>Выбрать область применения ключа</source>
        <translation>Select key usage</translation>
    </message>
    <message>
        <source>Выбрать сертификат</source>
        <translation>Select certificate</translation>
    </message>
    <message>
        <source>Имя</source>
        <translation>Name</translation>
    </message>
    <message>
        <source>Страна</source>
        <translation>Country</translation>
    </message>
    <message>
        <source>Регион</source>
        <translation>Region</translation>
    </message>
    <message>
        <source>Город</source>
        <translation>City</translation>
    </message>
    <message>
        <source>Организация</source>
        <translation>Organization</translation>
    </message>
    <message>
        <source>Отдел</source>
        <translation>Unit</translation>
    </message>
    <message>
        <source>Email</source>
        <translation>Email</translation>
    </message>
    <message>
        <source>Поле «%1» не может содержать знаки «;» и «=».</source>
        <translation>The field "%1" cannot hold the signs ";" and "=".</translation>
    </message>
    <message>
        <source>Страна указывается кодом из двух латинских букв, например RU.</source>
        <translation>The country is given as a code of two Latin letters, for example RU.</translation>
    </message>
    <message>
        <source>Адрес электронной почты «%1» записан неверно.</source>
        <translation>The e-mail address "%1" is not written correctly.</translation>
    </message>
    <message>
        <source>Поле «Дополнительно»: «%1» не в формате «oid = значение» (например 1.2.643.100.1 = 1027700000000), параметры разделяются знаком «;».</source>
        <translation>Field "Additional": "%1" is not in the form "oid = value" (for example 1.2.643.100.1 = 1027700000000); parameters are separated by ";".</translation>
    </message>
    <message>
        <source>Поле «Область применения ключа»: пустое значение между запятыми или в конце.</source>
        <translation>Field "Key usage": an empty value between commas or at the end.</translation>
    </message>
    <message>
        <source>Поле «Область применения ключа»: неизвестное значение «%1».</source>
        <translation>Field "Key usage": unknown value "%1".</translation>
    </message>
    <message>
        <source>Поле «Расширенное использование ключа»: пустое значение между запятыми или в конце.</source>
        <translation>Field "Extended key usage": an empty value between commas or at the end.</translation>
    </message>
    <message>
        <source>Поле «Расширенное использование ключа»: «%1» не является идентификатором объекта (OID), например 1.3.6.1.5.5.7.3.2.</source>
        <translation>Field "Extended key usage": "%1" is not an object identifier (OID) such as 1.3.6.1.5.5.7.3.2.</translation>
    </message>
</context>
<context>
    <name>SelectionDialog</name>
    <message>
        <source>Идентификатор</source>
        <translation>usi</translation>
    </message>
    <message>
        <source>Имя субъекта</source>
        <translation>Subject name</translation>
    </message>
    <message>
        <source>Имя издателя</source>
        <translation>Issuer name</translation>
    </message>
    <message>
        <source>Срок действия</source>
        <translation>Not after</translation>
    </message>
    <message>
        <source>Выбрать</source>
        <translation>Select</translation>
    </message>
    <message>
        <source>Отмена</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>&lt;b&gt;Область применения&lt;b&gt;</source>
        <translation>&lt;b&gt;Scope of application&lt;b&gt;</translation>
    </message>
</context>
<context>
    <name>DialogViewCertInfo</name>
    <message>
        <source>Сертификат</source>
        <translation>Certificate</translation>
    </message>
    <message>
        <source>Общее</source>
        <translation>General</translation>
    </message>
    <message>
        <source>Состав</source>
        <translation>Details</translation>
    </message>
    <message>
        <source>Путь сертификации</source>
        <translation>Certification path</translation>
    </message>
    <message>
        <source>Версия</source>
        <translation>Version</translation>
    </message>
    <message>
        <source>Серийный номер</source>
        <translation>Serial number</translation>
    </message>
    <message>
        <source>Алгоритм подписи</source>
        <translation>Sign algorithm</translation>
    </message>
    <message>
        <source>Хеш-алгоритм подписи</source>
        <translation>Hash signature algorithm</translation>
    </message>
    <message>
        <source>Издатель</source>
        <translation>Issuer</translation>
    </message>
    <message>
        <source>Действителен с</source>
        <translation>Not before</translation>
    </message>
    <message>
        <source>Действителен по</source>
        <translation>Not after</translation>
    </message>
    <message>
        <source>Субъект</source>
        <translation>Subject</translation>
    </message>
    <message>
        <source>Открытый ключ</source>
        <translation>Public key</translation>
    </message>
    <message>
        <source>Параметры открытого ключа</source>
        <translation>Public key parameters</translation>
    </message>
    <message>
        <source>Идентификатор ключа субъекта</source>
        <translation>Subject key id</translation>
    </message>
    <message>
        <source>Идентификатор ключа центра сертификатов</source>
        <translation>Authority key id</translation>
    </message>
    <message>
        <source>Дополнительное имя поставщика</source>
        <translation>Issuer alternative name</translation>
    </message>
    <message>
        <source>Дополнительное имя субъекта</source>
        <translation>Subject alternative name</translation>
    </message>
    <message>
        <source> Имя точки распространения:
Полное имя :
URL = </source>
        <translation> Distribution point name:
Full name :
URL = </translation>
    </message>
    <message>
        <source>Точки распространения списков отзыва (CRL)</source>
        <translation>CRL distribution points</translation>
    </message>
    <message>
        <source>Метод доступа = Протокол определения состояния сертификата через сеть(1.3.6.1.5.5.7.48.1)
Дополнительное имя :
</source>
        <translation>Access method = Certificate Status detection protocol via the network(1.3.6.1.5.5.7.48.1)
Additional name :
</translation>
    </message>
    <message>
        <source>Метод доступа=Поставщик центра сертификации (1.3.6.1.5.5.7.48.2)
Дополнительное имя :
URL = </source>
        <translation>Access method = Certificate Authority Provider (1.3.6.1.5.5.7.48.2)
Additional name :
URL = </translation>
    </message>
    <message>
        <source>Доступ к информации о центрах сертификации</source>
        <translation>Authority information access</translation>
    </message>
    <message>
        <source>Улучшенный ключ</source>
        <translation>Extended key usage</translation>
    </message>
    <message>
        <source>Использование ключа</source>
        <translation>Key usage</translation>
    </message>
    <message>
        <source>Сертификат успешно прошёл верификацию</source>
        <translation>Certificate verified</translation>
    </message>
    <message>
        <source>Сертификат не прошёл верификацию: область применения ключа неверна</source>
        <translation>The certificate failed verification: invalid key usage</translation>
    </message>
    <message>
        <source>Сертификат не прошёл верификацию: расширенное назначение ключа неверно</source>
        <translation>The certificate failed verification: invalid extended key usage</translation>
    </message>
    <message>
        <source>Сертификат не прошёл верификацию: подпись сертификата в цепочке неверна</source>
        <translation>The certificate failed verification: the certificate signature in the chain invalid</translation>
    </message>
    <message>
        <source>Сертификат не прошёл верификацию: срок действия этого сертификата истёк либо ещё не наступил</source>
        <translation>The certificate failed verification: invalid validity period</translation>
    </message>
    <message>
        <source>Сертификат не прошёл верификацию: подпись списка отзыва неверна</source>
        <translation>The certificate failed verification: invalid revocation list signature</translation>
    </message>
    <message>
        <source>Сертификат не прошёл верификацию: дата текущего обновления списка отзыва позже даты следующего обновления</source>
        <translation>The certificate failed verification: the current revocation list update date is later than the next update date</translation>
    </message>
    <message>
        <source>Сертификат не прошёл верификацию: срок действия списка отзыва ещё не наступил</source>
        <translation>The certificate failed verification: the revocation list expiration date not started yet</translation>
    </message>
    <message>
        <source>Сертификат не прошёл верификацию: отсутствует список отзыва</source>
        <translation>The certificate failed verification: revocation list not found</translation>
    </message>
    <message>
        <source>Сертификат не прошёл верификацию: отсутствует актуальный список отзыва</source>
        <translation>The certificate failed verification: current revocation list not found</translation>
    </message>
    <message>
        <source>Сертификат не прошёл верификацию: сертификат отозван</source>
        <translation>The certificate failed verification: the certificate has been revoked</translation>
    </message>
    <message>
        <source>Сертификат не прошёл верификацию: ошибка в построении цепочки сертификатов</source>
        <translation>The certificate failed verification: chain invalid</translation>
    </message>
    <message>
        <source>Сертификат не прошёл верификацию: корневой сертификат не найден</source>
        <translation>The certificate failed verification: root certificate not found</translation>
    </message>
    <message>
        <source>Сертификат не прошёл верификацию: кривая ключа в цепочке не поддерживается</source>
        <translation>The certificate failed verification: the curve of a key in the chain is not supported</translation>
    </message>
    <message>
        <source>Сертификат не прошёл верификацию: алгоритм ключа в цепочке не поддерживается</source>
        <translation>The certificate failed verification: the algorithm of a key in the chain is not supported</translation>
    </message>
    <message>
        <source>Сертификат не прошёл верификацию: имя сертификата нарушает ограничения имён центра сертификации</source>
        <translation>The certificate failed verification: a name of the certificate violates the name constraints of a certification authority</translation>
    </message>
    <message>
        <source>Сертификат не прошёл верификацию: ограничения имён центра сертификации не могут быть применены</source>
        <translation>The certificate failed verification: the name constraints of a certification authority cannot be applied</translation>
    </message>
    <message>
        <source>Сертификат не прошёл верификацию: сертификат цепочки содержит критическое расширение, которое не может быть обработано</source>
        <translation>The certificate failed verification: a certificate of the chain holds a critical extension that cannot be processed</translation>
    </message>
    <message>
        <source>Сертификат не прошёл верификацию: список отзыва содержит критическое расширение, которое не может быть обработано</source>
        <translation>The certificate failed verification: the revocation list holds a critical extension that cannot be processed</translation>
    </message>
    <message>
        <source>Сертификат не прошёл верификацию: издатель сертификата в цепочке не является центром сертификации</source>
        <translation>The certificate failed verification: an issuer in the chain is not a certification authority</translation>
    </message>
    <message>
        <source>Сертификат не прошёл верификацию: ключ издателя в цепочке не предназначен для подписи сертификатов</source>
        <translation>The certificate failed verification: the key of an issuer in the chain is not meant for signing certificates</translation>
    </message>
    <message>
        <source>Сертификат не прошёл верификацию: цепочка длиннее, чем допускает ограничение длины пути центра сертификации</source>
        <translation>The certificate failed verification: the chain is longer than the path length constraint of a certification authority allows</translation>
    </message>
    <message>
        <source>Сертификат не прошёл верификацию: имя издателя сертификата не совпадает с именем субъекта его издателя</source>
        <translation>The certificate failed verification: the issuer name of a certificate does not match the subject name of its issuer</translation>
    </message>
    <message>
        <source>Сертификат не прошёл верификацию: цепочка не удовлетворяет требованию явной политики сертификации</source>
        <translation>The certificate failed verification: the chain does not meet the requirement of an explicit certificate policy</translation>
    </message>
    <message>
        <source>Сертификат не прошёл верификацию: сопоставление политик в цепочке затрагивает любую политику (anyPolicy)</source>
        <translation>The certificate failed verification: a policy mapping in the chain maps anyPolicy</translation>
    </message>
    <message>
        <source>Сертификат не прошёл верификацию: алгоритм подписи сертификата указан по-разному внутри и снаружи</source>
        <translation>The certificate failed verification: a certificate names its signature algorithm differently inside and outside</translation>
    </message>
    <message>
        <source>Сертификат не прошёл верификацию: расширение сертификата цепочки помечено критическим, хотя не должно быть таким</source>
        <translation>The certificate failed verification: an extension of a certificate in the chain is marked critical where it must not be</translation>
    </message>
    <message>
        <source>Сертификат не прошёл верификацию: в сертификате цепочки отсутствует идентификатор ключа</source>
        <translation>The certificate failed verification: a certificate of the chain lacks a key identifier</translation>
    </message>
    <message>
        <source>Сертификат не прошёл верификацию: сертификат, не являющийся сертификатом центра сертификации, разрешает подпись сертификатов</source>
        <translation>The certificate failed verification: a certificate that is not a certification authority's allows signing certificates</translation>
    </message>
    <message>
        <source>Сертификат не прошёл верификацию: пустое имя субъекта без критического альтернативного имени</source>
        <translation>The certificate failed verification: an empty subject name without a critical subject alternative name</translation>
    </message>
    <message>
        <source>Сертификат не прошёл верификацию: сертификат указывает одну политику дважды</source>
        <translation>The certificate failed verification: a certificate names one policy twice</translation>
    </message>
    <message>
        <source>Сертификат не прошёл верификацию: ключ, подписавший список отзыва, не предназначен для подписи списков отзыва</source>
        <translation>The certificate failed verification: the key that signed the revocation list is not meant for signing revocation lists</translation>
    </message>
    <message>
        <source>Сертификат не прошёл верификацию: сертификат издателя списка отзыва не прошёл верификацию</source>
        <translation>The certificate failed verification: the certificate of the revocation list's issuer failed verification</translation>
    </message>
    <message>
        <source>Сертификат не прошёл верификацию: алгоритм подписи списка отзыва указан по-разному внутри и снаружи</source>
        <translation>The certificate failed verification: the revocation list names its signature algorithm differently inside and outside</translation>
    </message>
    <message>
        <source>Сертификат не прошёл верификацию: номер списка отзыва помечен критическим</source>
        <translation>The certificate failed verification: the number of the revocation list is marked critical</translation>
    </message>
    <message>
        <source>Сертификат не прошёл верификацию</source>
        <translation>The certificate failed verification</translation>
    </message>
    <message>
        <source>&lt;b&gt;Сведения о сертификате&lt;/b&gt;&lt;hr/&gt;</source>
        <translation>&lt;b&gt;Certificate Information&lt;/b&gt;&lt;hr/&gt;</translation>
    </message>
    <message>
        <source>&lt;p&gt;&lt;b&gt;Идентификатор:&lt;/b&gt; </source>
        <translation>&lt;p&gt;&lt;b&gt;usi:&lt;/b&gt; </translation>
    </message>
    <message>
        <source>&lt;p&gt;&lt;b&gt;Кому выдан:&lt;/b&gt; </source>
        <translation>&lt;p&gt;&lt;b&gt;Subject:&lt;/b&gt; </translation>
    </message>
    <message>
        <source>&lt;p&gt;&lt;b&gt;Кем выдан:&lt;/b&gt; </source>
        <translation>&lt;p&gt;&lt;b&gt;Issuer:&lt;/b&gt; </translation>
    </message>
    <message>
        <source>&lt;p&gt;&lt;b&gt;Действителен с&lt;/b&gt; </source>
        <translation>&lt;p&gt;&lt;b&gt;Valid from&lt;/b&gt; </translation>
    </message>
    <message>
        <source>  &lt;b&gt;по&lt;/b&gt;  </source>
        <translation>  &lt;b&gt;to&lt;/b&gt;  </translation>
    </message>
    <message>
        <source>&lt;p&gt;&lt;b&gt; Закрытый ключ: &lt;/b&gt; </source>
        <translation>&lt;p&gt;&lt;b&gt; Private key: &lt;/b&gt; </translation>
    </message>
    <message>
        <source>Все</source>
        <translation>All</translation>
    </message>
    <message>
        <source>Только поля V1</source>
        <translation>Only V1 fields</translation>
    </message>
    <message>
        <source>Только расширения</source>
        <translation>Only extentions</translation>
    </message>
    <message>
        <source>Показывать</source>
        <translation>Show</translation>
    </message>
    <message>
        <source>Поле</source>
        <translation>Field</translation>
    </message>
    <message>
        <source>Значение</source>
        <translation>Value</translation>
    </message>
    <message>
        <source>Просмотр сертификата</source>
        <translation>View the certificate</translation>
    </message>
</context>
<context>
    <name>DialogViewCrlsInfo</name>
    <message>
        <source>Список отзыва сертификатов</source>
        <translation>Certificate revocation list</translation>
    </message>
    <message>
        <source>Общее</source>
        <translation>General</translation>
    </message>
    <message>
        <source>Список отзыва</source>
        <translation>Certificate revocation list</translation>
    </message>
    <message>
        <source>Версия</source>
        <translation>Version</translation>
    </message>
    <message>
        <source>Издатель</source>
        <translation>Issuer</translation>
    </message>
    <message>
        <source>Действителен с</source>
        <translation>Not before</translation>
    </message>
    <message>
        <source>Следующее обновление</source>
        <translation>Next update</translation>
    </message>
    <message>
        <source>Алгоритм подписи</source>
        <translation>Sign algorithm</translation>
    </message>
    <message>
        <source>Номер CRL</source>
        <translation>CRL number</translation>
    </message>
    <message>
        <source>Идентификатор ключа</source>
        <translation>Key ID</translation>
    </message>
    <message>
        <source>Серийный номер</source>
        <translation>Serial number</translation>
    </message>
    <message>
        <source>Дата отзыва</source>
        <translation>Revoked date</translation>
    </message>
    <message>
        <source>Причина</source>
        <translation>Reason</translation>
    </message>
    <message>
        <source>&lt;b&gt;Сведения о списке отзыва сертификатов&lt;/b&gt;&lt;hr/&gt;</source>
        <translation>Certificate revocation list information</translation>
    </message>
    <message>
        <source>Поле</source>
        <translation>Field</translation>
    </message>
    <message>
        <source>Значение</source>
        <translation>Value</translation>
    </message>
    <message>
        <source>Отозванные сертификаты</source>
        <translation>Revoked certificates</translation>
    </message>
    <message>
        <source>Дата</source>
        <translation>Date</translation>
    </message>
    <message>
        <source>Элемент отзыва</source>
        <translation>Revoked item</translation>
    </message>
</context>
<context>
    <name>ViewAbout</name>
    <message>
        <source>Самотестирование</source>
        <translation>Self-test</translation>
    </message>
    <message>
        <source>Самотестирование ДСЧ</source>
        <translation>RNG self-test</translation>
    </message>
    <message>
        <source>Контроль целостности СКЗИ</source>
        <translation>Integrity check</translation>
    </message>
    <message>
        <source>Не удалось загрузить информацию</source>
        <translation>Failed to load  information</translation>
    </message>
    <message>
        <source>СКЗИ</source>
        <translation>Application</translation>
    </message>
    <message>
        <source>Универсальный транспортный модуль</source>
        <translation>Universal Transport Module</translation>
    </message>
    <message>
        <source>Модуль подписи и проверки подписи сообщений Универсального транспортного модуля (УТМ)</source>
        <translation>The module for signing and verifying the signature of Universal transport module (UTM) messages</translation>
    </message>
    <message>
        <source>Аутентификация</source>
        <translation>Authentication</translation>
    </message>
    <message>
        <source>Модуль аутентификации пользователей СКЗИ</source>
        <translation>The user authentication module</translation>
    </message>
    <message>
        <source>Хранилище пользовательских сертификатов</source>
        <translation>Personal certificates storage</translation>
    </message>
    <message>
        <source>Модуль хранилища сертификатов пользователя и запросов на сертификат</source>
        <translation>Module for storing user certificates and certificate requests</translation>
    </message>
    <message>
        <source>Хранилище корневых сертификатов</source>
        <translation>TrustedCA certificates storage</translation>
    </message>
    <message>
        <source>Модуль хранилища сертификатов удостоверяющих центров, списков отзывов сертификатов</source>
        <translation>Module for storing TrustedCA certificates and certificate Revocation lists</translation>
    </message>
    <message>
        <source>Управление ключевой информацией</source>
        <translation>Key management</translation>
    </message>
    <message>
        <source>Модуль управления ключами СКЗИ</source>
        <translation>Key management module</translation>
    </message>
    <message>
        <source>XML подпись и шифрование</source>
        <translation>XML sign and encryption</translation>
    </message>
    <message>
        <source>Модуль подписи и проверки подписи, шифрования и расшифрования XML документов</source>
        <translation>Module for signing and verifying signatures, encrypting and decrypting XML documents</translation>
    </message>
    <message>
        <source>Криптографические примитивы</source>
        <translation>Cryptographic primitive</translation>
    </message>
    <message>
        <source>Модуль криптографических алгоритмов, поддерживаемых СКЗИ</source>
        <translation>Module of cryptographic algorithms supported by the application</translation>
    </message>
    <message>
        <source>Результат самотестирования</source>
        <translation>Self-test result</translation>
    </message>
    <message>
        <source>Тест</source>
        <translation>Test</translation>
    </message>
    <message>
        <source>Результат</source>
        <translation>Result</translation>
    </message>
    <message>
        <source>Ошибка</source>
        <translation>Error</translation>
    </message>
    <message>
        <source>Сообщение</source>
        <translation>Info</translation>
    </message>
    <message>
        <source>Контроль целостности СКЗИ выполнен успешно!</source>
        <translation>Integrity check completed!</translation>
    </message>
    <message>
        <source>Целостность СКЗИ нарушена. Детальную информацию см. в лог-файле</source>
        <translation>The integrity is violated. For detailed information, see the log file</translation>
    </message>
    <message>
        <source>Самотестирование ДСЧ выполнено успешно!</source>
        <translation>RNG self-test completed!</translation>
    </message>
    <message>
        <source>Самотестирование ДСЧ не выполнено!</source>
        <translation>RNG self-test failed!</translation>
    </message>
</context>
<context>
    <name>ViewInfo</name>
    <message>
        <source>Закрыть</source>
        <translation>Close</translation>
    </message>
    <message>
        <source>Сертификат</source>
        <translation>Certificate</translation>
    </message>
    <message>
        <source>Тип ключа</source>
        <translation>Key type</translation>
    </message>
    <message>
        <source>Ключ обмена</source>
        <translation>Exchange key</translation>
    </message>
    <message>
        <source>Ключ подписи</source>
        <translation>Signature key</translation>
    </message>
</context>
<context>
    <name>PageTools</name>
    <message>
        <source>папка не существует</source>
        <translation>the folder does not exist</translation>
    </message>
    <message>
        <source>нет прав на запись</source>
        <translation>no permission to write</translation>
    </message>
    <message>
        <source>это папка</source>
        <translation>it is a folder</translation>
    </message>
    <message>
        <source>часть пути не является папкой</source>
        <translation>a part of the path is not a folder</translation>
    </message>
    <message>
        <source>на диске нет места</source>
        <translation>the disk is full</translation>
    </message>
    <message>
        <source>диск только для чтения</source>
        <translation>the disk is read-only</translation>
    </message>
    <message>
        <source>слишком длинное имя</source>
        <translation>the name is too long</translation>
    </message>
    <message>
        <source>Ошибка</source>
        <translation>Error</translation>
    </message>
    <message>
        <source>Не удалось сохранить файл</source>
        <translation>The file could not be saved</translation>
    </message>
    <message>
        <source>Причина: </source>
        <translation>Reason: </translation>
    </message>
</context>
<context>
    <name>Interaction</name>
    <message>
        <source>ОК</source>
        <translation>OK</translation>
    </message>
</context>
</TS>