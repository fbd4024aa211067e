# Stub hardware commands of the lab-tool stand-in; run as
#   tclsh stubs.tcl <stand-in folder> <script>
# Reads the side file standin.cfg of the stand-in folder, then sources the script.

set standin [lindex $argv 0]
set script [lindex $argv 1]

array set side {
    connect_reply ""
    fail_open_target 0
    fail_set_property 0
    fail_report_property 0
    fail_get_property 0
    done_pin 1
    hang 0
    exit_code ""
}
set webtalk {}
if {[file exists [file join $standin standin.cfg]]} {
    set f [open [file join $standin standin.cfg]]
    foreach line [split [read $f] "\n"] {
        set line [string trim $line]
        if {$line eq "" || [string index $line 0] eq "#"} {
            continue
        }
        set key [lindex $line 0]
        set value [lrange $line 1 end]
        if {$key eq "webtalk"} {
            lappend webtalk {*}$value
        } else {
            set side($key) [join $value]
        }
    }
    close $f
}

set calls [open [file join $standin calls.log] w]
proc record {args} {
    puts $::calls [join $args " "]
    flush $::calls
}

record pid [pid]

# Usage-report files, as the real tool leaves them in its working folder.
foreach name $webtalk {
    close [open $name w]
}

if {$side(hang)} {
    record hang
    after 3600000
}
if {$side(exit_code) ne ""} {
    record exit $side(exit_code)
    exit $side(exit_code)
}

proc open_hw_manager {} {
    record open_hw_manager
}

proc connect_hw_server {args} {
    record connect_hw_server {*}$args
    set url ""
    set i [lsearch -exact $args -url]
    if {$i >= 0} {
        set url [lindex $args [expr {$i + 1}]]
    }
    if {$::side(connect_reply) ne ""} {
        return $::side(connect_reply)
    }
    return $url
}

proc open_hw_target {target} {
    record open_hw_target $target
    if {$::side(fail_open_target)} {
        error "ERROR: \[Labtoolstcl 44-199\] No matching target found"
    }
}

proc get_hw_devices {name} {
    record get_hw_devices $name
    return $name
}

proc set_property {property value object} {
    record set_property $property $value $object
    if {$::side(fail_set_property)} {
        error "ERROR: \[Common 17-161\] Invalid option value"
    }
}

proc program_hw_devices {device} {
    record program_hw_devices $device
}

proc refresh_hw_device {device} {
    record refresh_hw_device $device
}

proc report_property {device pattern args} {
    record report_property $device $pattern {*}$args
    if {$::side(fail_report_property)} {
        error "ERROR: \[Common 17-55\] 'report_property' failed"
    }
    return "Property                         Type    Read-only  Value\nREGISTER.CONFIG_STATUS.DONE_PIN  string  true       $::side(done_pin)\n"
}

proc get_property {property object} {
    record get_property $property $object
    if {$::side(fail_get_property)} {
        error "ERROR: \[Common 17-58\] '$property' is not a valid property"
    }
    return $::side(done_pin)
}

proc close_hw_target {target} {
    record close_hw_target $target
}

proc close_hw_manager {} {
    record close_hw_manager
}

source $script
