<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<!-- Slovenian texts of Qt's standard dialog buttons. Qt 5 takes them from
     the platform theme (context QPlatformTheme, and QGnomeTheme on a GNOME
     desktop), which the Slovenian file of Debian's qttranslations5-l10n does
     not translate; the words are the ones that file gives the same buttons. -->
<TS version="2.1" language="sl_SI">
<context>
    <name>QPlatformTheme</name>
    <message><source>OK</source><translation>V redu</translation></message>
    <message><source>Save</source><translation>Shrani</translation></message>
    <message><source>Save All</source><translation>Shrani vse</translation></message>
    <message><source>Open</source><translation>Odpri</translation></message>
    <message><source>&amp;Yes</source><translation>&amp;Da</translation></message>
    <message><source>Yes to &amp;All</source><translation>Da za &amp;vse</translation></message>
    <message><source>&amp;No</source><translation>&amp;Ne</translation></message>
    <message><source>N&amp;o to All</source><translation>N&amp;e za vse</translation></message>
    <message><source>Abort</source><translation>Prekini</translation></message>
    <message><source>Retry</source><translation>Poskusi znova</translation></message>
    <message><source>Ignore</source><translation>Spreglej</translation></message>
    <message><source>Close</source><translation>Zapri</translation></message>
    <message><source>Cancel</source><translation>Prekliči</translation></message>
    <message><source>Discard</source><translation>Zavrzi</translation></message>
    <message><source>Help</source><translation>Pomoč</translation></message>
    <message><source>Apply</source><translation>Uveljavi</translation></message>
    <message><source>Reset</source><translation>Ponastavi</translation></message>
    <message><source>Restore Defaults</source><translation>Obnovi privzete vrednosti</translation></message>
</context>
<context>
    <name>QGnomeTheme</name>
    <message><source>&amp;OK</source><translation>&amp;V redu</translation></message>
    <message><source>&amp;Save</source><translation>&amp;Shrani</translation></message>
    <message><source>&amp;Cancel</source><translation>&amp;Prekliči</translation></message>
    <message><source>&amp;Close</source><translation>&amp;Zapri</translation></message>
    <message><source>Close without Saving</source><translation>Zapri brez shranjevanja</translation></message>
</context>
</TS>
