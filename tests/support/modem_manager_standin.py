'''A ModemManager stand-in for python3-dbusmock: the manager object with
InhibitDevice and its modems as an object manager, as the real service has
them since 1.10. Run as

    python3 -m dbusmock --system --template modem_manager_standin.py \
        -p '{"log": "FILE", "modems": ["/sys/devices/..."], "refuse": ""}'

Every inhibit and release is appended to the log file at once, before the
call is answered, so a caller that has its answer finds it there; an
inhibition whose caller leaves the bus ends as the real one does
("dropped"). With "refuse" set to an error name, every InhibitDevice call
fails with it. "ready" is printed on standard output once the name is
taken.
'''

import sys

import dbus
import dbus.service

BUS_NAME = 'org.freedesktop.ModemManager1'
MAIN_OBJ = '/org/freedesktop/ModemManager1'
MAIN_IFACE = 'org.freedesktop.ModemManager1'
MODEM_IFACE = 'org.freedesktop.ModemManager1.Modem'
SYSTEM_BUS = True
IS_OBJECT_MANAGER = True


def log(mock, line):
    with open(mock.standin_log, 'a', encoding='utf-8') as out:
        out.write(line + '\n')


def caller_left(mock, name, old_owner, new_owner):
    if new_owner or not old_owner:
        return
    for uid, sender in list(mock.standin_inhibited.items()):
        if sender == old_owner:
            del mock.standin_inhibited[uid]
            log(mock, 'dropped ' + uid)


def load(mock, parameters):
    mock.standin_log = parameters['log']
    mock.standin_refuse = parameters.get('refuse', '')
    mock.standin_inhibited = {}
    for number, uid in enumerate(parameters.get('modems', [])):
        mock.AddObject(f'{MAIN_OBJ}/Modem/{number}', MODEM_IFACE,
                       {'Device': dbus.String(uid), 'Manufacturer': dbus.String('Velmora')}, [])
    mock.connection.add_signal_receiver(
        lambda name, old, new: caller_left(mock, name, old, new),
        signal_name='NameOwnerChanged', dbus_interface='org.freedesktop.DBus',
        path='/org/freedesktop/DBus')
    open(mock.standin_log, 'w', encoding='utf-8').close()
    print('ready', flush=True)
    sys.stdout.flush()


@dbus.service.method(MAIN_IFACE, in_signature='sb', out_signature='', sender_keyword='sender')
def InhibitDevice(self, uid, inhibit, sender=None):
    if self.standin_refuse:
        raise dbus.exceptions.DBusException('Refused by the stand-in', name=self.standin_refuse)
    if inhibit:
        if uid in self.standin_inhibited:
            raise dbus.exceptions.DBusException('Device already inhibited',
                                                name='org.freedesktop.ModemManager1.Error.Core.InProgress')
        self.standin_inhibited[uid] = sender
        log(self, 'inhibit ' + uid)
    else:
        if self.standin_inhibited.get(uid) != sender:
            raise dbus.exceptions.DBusException('Device not inhibited by this caller',
                                                name='org.freedesktop.ModemManager1.Error.Core.NotFound')
        del self.standin_inhibited[uid]
        log(self, 'release ' + uid)
