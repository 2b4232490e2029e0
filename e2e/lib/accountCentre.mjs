// The account centre's card and its labelled inputs, as the end-to-end tests find them.

/** The account centre's card in `page`. */
export const accountCard = (page) => page.locator('.account-card');

/** The input of the card's field captioned `caption`. */
export const accountField = (page, caption) =>
  accountCard(page)
    .locator('.account-field')
    .filter({ has: page.getByText(caption, { exact: true }) })
    .locator('input')
    .first();
