// Every date test reads local time in one fixed zone with daylight-saving changes.
process.env.TZ = 'Europe/Berlin';
