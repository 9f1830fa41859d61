// Makes ENiGMA½ accounts without the new-user application:
//   node mkuser.js CONFIG_DIR USERNAME PASSWORD REAL_NAME [USERNAME PASSWORD REAL_NAME ...]
// Run from the BBS's directory. The first account made on a BBS is its sysop.
'use strict';
const path = require('path');
const bbs = process.cwd();
const configDir = path.resolve(process.argv[2]) + '/';
process.argv.splice(2, 1, '--config', configDir);
const common = require(path.join(bbs, 'core/oputil/oputil_common.js'));

const specs = process.argv.slice(4);
common.initConfigAndDatabases(err => {
    if (err) {
        console.error(err.message);
        process.exit(1);
    }
    // Loaded once the configuration is: they read it as they load.
    const User = require(path.join(bbs, 'core/user.js'));
    const UserProps = require(path.join(bbs, 'core/user_property.js'));
    const next = i => {
        if (i >= specs.length) {
            process.exit(0);
        }
        const [name, password, realName] = specs.slice(i, i + 3);
        User.getUserIdAndName(name, lookupErr => {
            if (!lookupErr) {
                console.log(`${name} exists`);
                return next(i + 3);
            }
            const user = new User();
            user.username = name;
            user.properties[UserProps.RealName] = realName;
            user.properties[UserProps.Birthdate] = new Date('1970-01-01').toISOString();
            user.properties[UserProps.Location] = 'Loopback';
            user.properties[UserProps.EmailAddress] = `${name.toLowerCase()}@localhost`;
            user.properties[UserProps.ThemeId] = 'luciano_blocktronics';
            user.create({ password }, createErr => {
                if (createErr) {
                    console.error(`${name}: ${createErr.message}`);
                    process.exit(1);
                }
                console.log(`${name} made, user ${user.userId}`);
                next(i + 3);
            });
        });
    };
    next(0);
});
