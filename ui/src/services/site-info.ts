// The maker's website. Its address is a build setting (DK_WEBSITE when the interface is built).
declare const __DK_WEBSITE__: string;

const website = __DK_WEBSITE__.replace(/\/+$/, '');

export const siteInfo = Object.freeze({
  domain: new URL(website).hostname,
  website,
  helpUrl: `${website}/help`,
  feedbackUrl: `${website}/feedback`,
  changelogUrl: `${website}/changelog`,
  privacyUrl: `${website}/privacy`,
  termsUrl: `${website}/terms`,
  licensesUrl: `${website}/license-agreement`,
  shortcutsUrl: `${website}/help/keyboard-shortcut-rules`,
});
