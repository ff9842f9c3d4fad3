#pragma once

// The part of the desktop portal's Settings interface the program calls, for the tests' fake
// portals.
inline constexpr const char* kPortalSettingsXml = R"(
<node>
  <interface name="org.freedesktop.portal.Settings">
    <method name="Read">
      <arg type="s" name="namespace" direction="in"/>
      <arg type="s" name="key" direction="in"/>
      <arg type="v" name="value" direction="out"/>
    </method>
  </interface>
</node>)";
