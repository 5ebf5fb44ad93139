// Brands often imitated in fraudulent mail that have no mark in the brand
// table; they take part only in the name and look-alike checks.

export const IMITATED: [title: string, domains: string[]][] = [
  ['Microsoft', ['microsoft.com', 'microsoftonline.com', 'live.com', 'windows.com']],
  ['Outlook', ['outlook.com', 'hotmail.com', 'msn.com']],
  ['Microsoft 365', ['office.com', 'office365.com', 'microsoft365.com']],
  ['OneDrive', ['onedrive.com', '1drv.ms']],
  ['SharePoint', ['sharepoint.com']],
  ['Amazon', ['amazon.com', 'amazon.co.uk', 'amazon.de', 'amazon.fr', 'amazon.it', 'amazon.es', 'amazon.ca']],
  ['iCloud', ['icloud.com', 'me.com', 'mac.com']],
  ['LinkedIn', ['linkedin.com']],
  ['DocuSign', ['docusign.com', 'docusign.net']],
  ['WeTransfer', ['wetransfer.com', 'we.tl']],
  ['Tesco', ['tesco.com']],
  ['Norton', ['norton.com', 'nortonlifelock.com']],
  ['McAfee', ['mcafee.com']],
  ['Swiss Post', ['post.ch', 'swisspost.ch']],
  ['UBS', ['ubs.com']],
  ['La Poste', ['laposte.fr', 'laposte.net']],
  ['BNP Paribas', ['bnpparibas.com', 'bnpparibas.fr']],
  ['Royal Mail', ['royalmail.com', 'royalmail.co.uk']],
  ['Barclays', ['barclays.co.uk', 'barclays.com']],
];
