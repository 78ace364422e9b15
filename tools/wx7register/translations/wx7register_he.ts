<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="he_IL">
<context>
    <name>wx7registerWidget</name>
    <message>
        <source>There is already a registered WX7 on this hub.
Do you want to clear it first ?</source>
        <translation>כבר רשום WX7 ברכזת זו.
האם למחוק אותו קודם?</translation>
    </message>
    <message>
        <source>You must connect a Halvane NuvraHub to register a wireless WX7 whiteboard.</source>
        <translation>יש לחבר רכזת Halvane NuvraHub כדי לרשום לוח WX7 אלחוטי.</translation>
    </message>
    <message>
        <source>An error happened while retrieving the list devices.
Please try again.</source>
        <translation>אירעה שגיאה בקבלת רשימת ההתקנים.
נא לנסות שוב.</translation>
    </message>
    <message>
        <source>Do you want to calibrate your board ?</source>
        <translation>האם לכייל את הלוח?</translation>
    </message>
</context>
</TS>
